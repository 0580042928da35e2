#include "tasks/task.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "framework/eventlog.h"

namespace {

// The readable name of a type ("std::string", not its mangled form when it can be demangled).
std::string TypeName(const std::type_info& Type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(Type.name());
}

}  // namespace

namespace taskdetail {

TXTaskFailure WrongType(const std::type_info& Got, const std::type_info& Wanted) {
  return {TXTaskFailure::WrongType, "The task answered a value of type " + TypeName(Got) +
                                        " where one of type " + TypeName(Wanted) + " was expected"};
}

void ReportWrongType(const TXTaskFailure& Failure) {
  ReportEvent("error", Failure.Text);
}

}  // namespace taskdetail
