//===- product/calendar_fixture.h - Shared pieces of the product's tests -*- C++ -*-===//
//
// The one QApplication of the test process (offscreen, Fusion, DejaVu Sans at 9 pt, scale 1),
// made on first use; waiting for a condition while the Qt loop and the platform message queue
// run; a fixed "today" so that pictures and expectations do not depend on the clock.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>

#include <functional>
#include <string>

namespace producttest {

// The test process's QApplication (created on the first call).
void EnsureApplication();

// Runs the Qt loop until Done() holds or TimeoutMs passed; answers Done().
bool ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs = 20000);

inline const QDate kToday{2026, 12, 13};  // a Sunday

}  // namespace producttest
