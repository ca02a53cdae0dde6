/*
 * Generates a sequence of poses by stepping two angles, one for the position on the circle and one
 * for the orientation. Each NextPose call uses the current angles and then advances them, so the
 * first pose is at (50, 0, 0) and the order of calls is the frame number.
 */
#include "MotionModel.h"

#include <cmath>

MotionModel::MotionModel() : PositionAngle(0.0f), OrientationAngle(0.0f)
{}

void MotionModel::NextPose(igtl::Matrix4x4& matrix)
{
  float position[3];
  float orientation[4];
  position[0] = static_cast<float>(50.0 * std::cos(static_cast<double>(this->PositionAngle)));
  position[1] = static_cast<float>(50.0 * std::sin(static_cast<double>(this->PositionAngle)));
  position[2] = 0.0f;
  // The sum is rounded to float at each step and the error carries over, so computing frame n
  // directly as n * 0.2 would not give the same values.
  this->PositionAngle = static_cast<float>(static_cast<double>(this->PositionAngle) + 0.2);

  orientation[0] = 0.0f;
  orientation[1] =
      static_cast<float>(0.6666666666 * std::cos(static_cast<double>(this->OrientationAngle)));
  orientation[2] = 0.57735026f;
  orientation[3] =
      static_cast<float>(0.6666666666 * std::sin(static_cast<double>(this->OrientationAngle)));
  this->OrientationAngle = static_cast<float>(static_cast<double>(this->OrientationAngle) + 0.1);

  igtl::QuaternionToMatrix(orientation, matrix);
  matrix[0][3] = position[0];
  matrix[1][3] = position[1];
  matrix[2][3] = position[2];
  matrix[3][0] = 0.0f;
  matrix[3][1] = 0.0f;
  matrix[3][2] = 0.0f;
}

void MotionModel::Positions(size_t count, std::vector<float>* x, std::vector<float>* y)
{
  // A new model starts at angle zero, so index i is frame i.
  MotionModel model;
  x->resize(count);
  y->resize(count);
  igtl::Matrix4x4 matrix;
  for (size_t i = 0; i < count; ++i)
  {
    model.NextPose(matrix);
    (*x)[i] = matrix[0][3];
    (*y)[i] = matrix[1][3];
  }
}
