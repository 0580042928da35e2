/*
 * Implements filter kernels for resampling: size limits through SetSize, the Lanczos weight, and
 * one program-wide Lanczos kernel. AssignFrom passes the source's Size through the target's
 * virtual SetSize, so each class applies its own limits to the copied size.
 */
#include "imaging/kernels.h"

#include <cmath>

#include "framework/mainthread.h"

X_CLASS_IMPL(TXFilterKernel);
X_CLASS_IMPL(TXSizableFilterKernel);
X_CLASS_IMPL(TXLanczosKernel);

bool TXFilterKernel::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXFilterKernel*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  SetSize(source->Size);
  return true;
}

void TXSizableFilterKernel::DoClear() {
  inherited::DoClear();
  Size = 3;
}

void TXSizableFilterKernel::SetSize(float Value) {
  if (std::isnan(Value) || Value > 4)
    Size = 4;
  else if (Value == 0)
    Size = 1;
  else
    Size = Value;
}

float TXLanczosKernel::Evaluate(float X) const {
  if (X == 0) return 1;
  float a = std::fabs(X);
  // A negative Size is never above a, so such a kernel gives 0 everywhere except at 0.
  if (Size <= a) return 0;
  a = a * kKernelPi;
  // One expression in double, rounded to float once.
  const double x = a;
  const double size = Size;
  // For X = 0.5 and Size 3: a = 1.5708, sin(a) = 1, sin(a / 3) = 0.5, so the weight is 3 x 0.5 /
  // 2.4674 = 0.608.
  return static_cast<float>(std::sin(x) * size * std::sin(x / size) / (x * x));
}

TXLanczosKernel* LanczosKernel() {
  // Built on the first call and kept until the program ends.
  static TXOwn<TXLanczosKernel> kernel = [] {
    auto k = New<TXLanczosKernel>();
    k->SetSize(3);
    return k;
  }();
  return kernel.get();
}
