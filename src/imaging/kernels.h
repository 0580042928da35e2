//===- imaging/kernels.h - Filter kernels for resampling -*- C++ -*-===//
//
// TXFilterKernel          a filter of radius Size (source pixels). Size is 1 and SetSize ignores
//                         what it is given, so a plain kernel keeps radius 1. Evaluate is the
//                         filter's weight at a distance. Assign from another kernel passes that
//                         kernel's Size to SetSize.
// TXSizableFilterKernel   Size is 3 after construction and after Clear. SetSize: a value above
//                         4, or not a number, becomes 4; exactly 0 becomes 1; anything else is
//                         stored unchanged (also negative values).
// TXLanczosKernel         the Lanczos window of radius Size:
//                           Evaluate(0) = 1;
//                           a = |x| (float); Size <= a gives exactly 0;
//                           a = a * 3.14159274f, rounded to float;
//                           sin(a) * Size * sin(a / Size) / (a * a), rounded to float once.
//                         The sine of the float pi is not 0, so whole-number distances below Size
//                         give tiny non-zero weights; callers keep them as taps.
// LanczosKernel()         the program-wide Lanczos kernel (radius 3), made on first use. The
//                         main window and the image control pass it to the drawing functions.
//
// The library is built with -ffp-contract=off and without fast-math: every float operation is
// rounded where the code says, so weights are the same on every compiler.
//
// Threads: a kernel is used by one thread at a time; the program-wide kernel belongs to the main
// thread. Failure: nothing here fails.
//===----------------------------------------------------------------------===//
#pragma once

#include "framework/persistent.h"

class TXFilterKernel : public TXPersistent {
  X_CLASS(TXFilterKernel, TXPersistent)
 public:
  float Size = 1;

  virtual void SetSize(float Value) {}
  virtual float Evaluate(float X) const = 0;
  bool AssignFrom(TObject* Source) override;
};

class TXSizableFilterKernel : public TXFilterKernel {
  X_CLASS(TXSizableFilterKernel, TXFilterKernel)
 public:
  void DoClear() override;
  void SetSize(float Value) override;
};

class TXLanczosKernel : public TXSizableFilterKernel {
  X_CLASS(TXLanczosKernel, TXSizableFilterKernel)
 public:
  float Evaluate(float X) const override;
};

// The single-precision pi of the kernel.
inline constexpr float kKernelPi = 3.14159274f;

// The program-wide Lanczos kernel (Size 3), made on first use; main thread only.
TXLanczosKernel* LanczosKernel();
