//===- framework/aspects.h - The framework's own aspects and action codes -*- C++ -*-===//
//
// An aspect class is an event's type; its fields are the event's data. Aspects are created by
// the publisher (NewNotification<T>) and owned by the notification that carries them.
//
// Request-then-act: before a vetoable action the publisher notifies a TXRequestActionAspect
// (or TXRequestActionCancelAspect), then reads Cancelled from the same aspect; only when it is
// still false does it act and notify the matching TXActionAspect. RequestAction() does this.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/errors.h"
#include "framework/observable.h"

// Action codes carried in Action.
inline constexpr int32_t actClose = -21;
inline constexpr int32_t actMove = -22;
inline constexpr int32_t actSize = -23;
inline constexpr int32_t actMaximize = -24;
inline constexpr int32_t actMinimize = -25;
inline constexpr int32_t actCancel = -30;
inline constexpr int32_t actPrevious = -31;
inline constexpr int32_t actNext = -32;

class TXAppTerminateAspect : public TXCustomAspect {
  X_CLASS(TXAppTerminateAspect, TXCustomAspect)
};

class TXAppTerminatedAspect : public TXCustomAspect {
  X_CLASS(TXAppTerminatedAspect, TXCustomAspect)
};

class TXAppCustomActivateAspect : public TXCustomAspect {
  X_CLASS(TXAppCustomActivateAspect, TXCustomAspect)
 public:
  int32_t Param = 0;
};

class TXAppOpenAspect : public TXCustomAspect {
  X_CLASS(TXAppOpenAspect, TXCustomAspect)
 public:
  int32_t Param = 0;
};

class TXSystemAspect : public TXCustomAspect {
  X_CLASS(TXSystemAspect, TXCustomAspect)
};

class TXSystemTimeChangedAspect : public TXSystemAspect {
  X_CLASS(TXSystemTimeChangedAspect, TXSystemAspect)
};

class TXRequestActionAspect : public TXCustomAspect {
  X_CLASS(TXRequestActionAspect, TXCustomAspect)
 public:
  int32_t Action = 0;
  int32_t Param = 0;
  bool Cancelled = false;
};

class TXRequestActionCancelAspect : public TXRequestActionAspect {
  X_CLASS(TXRequestActionCancelAspect, TXRequestActionAspect)
 public:
  TXRequestActionCancelAspect() { Action = actCancel; }
};

class TXActionAspect : public TXCustomAspect {
  X_CLASS(TXActionAspect, TXCustomAspect)
 public:
  int32_t Action = 0;
  int32_t Param = 0;
};

class TXActionCancelAspect : public TXActionAspect {
  X_CLASS(TXActionCancelAspect, TXActionAspect)
 public:
  TXActionCancelAspect() { Action = actCancel; }
};

class TXActionPreviousAspect : public TXActionAspect {
  X_CLASS(TXActionPreviousAspect, TXActionAspect)
 public:
  TXActionPreviousAspect() { Action = actPrevious; }
};

class TXActionNextAspect : public TXActionAspect {
  X_CLASS(TXActionNextAspect, TXActionAspect)
 public:
  TXActionNextAspect() { Action = actNext; }
};

class TXChangedAspect : public TXCustomAspect {
  X_CLASS(TXChangedAspect, TXCustomAspect)
};

class TXSizeChangedAspect : public TXChangedAspect {
  X_CLASS(TXSizeChangedAspect, TXChangedAspect)
};

class TXMovingAspect : public TXChangedAspect {
  X_CLASS(TXMovingAspect, TXChangedAspect)
};

class TXMovedAspect : public TXChangedAspect {
  X_CLASS(TXMovedAspect, TXChangedAspect)
};

class TXShownAspect : public TXChangedAspect {
  X_CLASS(TXShownAspect, TXChangedAspect)
};

class TXHiddenAspect : public TXChangedAspect {
  X_CLASS(TXHiddenAspect, TXChangedAspect)
};

class TXFocusChangedAspect : public TXChangedAspect {
  X_CLASS(TXFocusChangedAspect, TXChangedAspect)
};

// Data of type T changed. One metaclass per T, so subscribers can tell TXDataChangedAspect<A>
// from TXDataChangedAspect<B>; both inherit from TXChangedAspect.
template <class T>
class TXDataChangedAspect : public TXChangedAspect {
  X_TEMPLATE_CLASS(TXDataChangedAspect, TXChangedAspect, "TXDataChangedAspect")
 public:
  T Data{};
  bool AssignFrom(TObject* Source) override {
    if (auto* s = dynamic_cast<TXDataChangedAspect*>(Source)) {
      Data = s->Data;
      return true;
    }
    return inherited::AssignFrom(Source);
  }
};

class TXOperationAspect : public TXCustomAspect {
  X_CLASS(TXOperationAspect, TXCustomAspect)
};

class TXCustomOperationTerminatedAspect : public TXOperationAspect {
  X_CLASS(TXCustomOperationTerminatedAspect, TXOperationAspect)
 public:
  std::string OperationName;
  TXErrorData Error;
};

class TXOperationTerminatedAspect : public TXCustomOperationTerminatedAspect {
  X_CLASS(TXOperationTerminatedAspect, TXCustomOperationTerminatedAspect)
};

class TXProgressAspect : public TXOperationAspect {
  X_CLASS(TXProgressAspect, TXOperationAspect)
};

class TXProgressChangedAspect : public TXProgressAspect {
  X_CLASS(TXProgressChangedAspect, TXProgressAspect)
 public:
  int32_t Progress = 0;
};

// The request-then-act pattern: notifies Request (e.g. TXRequestActionCancelAspect) on
// observable; when nobody set Cancelled, runs act (may be empty) and notifies Action (e.g.
// TXActionCancelAspect) with the same Action and Param. Answers whether the action happened.
template <class Request, class Action>
bool RequestAction(IXObservable& observable, TObject* sender, int32_t param = 0,
                   const std::function<void()>& act = {}) {
  auto request = NewNotification<Request>(sender);
  request->TypedAspect()->Param = param;
  observable.Notify(request.Get());
  if (request->TypedAspect()->Cancelled) return false;
  if (act) act();
  auto action = NewNotification<Action>(sender);
  action->TypedAspect()->Action = request->TypedAspect()->Action;
  action->TypedAspect()->Param = param;
  observable.Notify(action.Get());
  return true;
}
