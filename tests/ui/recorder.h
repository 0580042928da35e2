//===- ui/recorder.h - An observer that records the aspects it hears -*- C++ -*-===//
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/aspects.h"

namespace uitest {

class Recorder : public TObject {
 public:
  // Aspect class names in the order heard, "Request(-25)" style for requests and actions.
  std::vector<std::string> Heard;
  // Requests whose action is in Veto are cancelled.
  std::vector<int32_t> Veto;
  std::function<void(IXNotification*)> Also;

  void Listen(IXObservable& Observable) {
    Observable.SubscribeAll(XHandler<&Recorder::On>(this));
  }
  void Stop(IXObservable& Observable) { Observable.RemoveObserver(this); }

 private:
  void On(IXNotification* n) {
    std::string name(n->GetAspect()->ClassName());
    if (auto* r = AspectOf<TXRequestActionAspect>(n)) {
      name += "(" + std::to_string(r->Action) + ")";
      for (int32_t a : Veto)
        if (a == r->Action) r->Cancelled = true;
    } else if (auto* a = AspectOf<TXActionAspect>(n)) {
      name += "(" + std::to_string(a->Action) + ")";
    }
    Heard.push_back(name);
    if (Also) Also(n);
  }
};

}  // namespace uitest
