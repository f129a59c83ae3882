// Test helper: catches the dialog library's assertion reports while an
// object of this class lives, instead of letting them reach the debugger
// output and the standard error.
#pragma once

#include <string>
#include <vector>

#include "misclib/assertreport.h"

struct CapturedAssertion {
  std::string expression;
  std::string file;
  int line;
};

class AssertionCapture {
 public:
  AssertionCapture() {
    reports().clear();
    previous_ = direct_api::setAssertionReporter(&AssertionCapture::record);
  }
  ~AssertionCapture() { direct_api::setAssertionReporter(previous_); }
  AssertionCapture(const AssertionCapture&) = delete;
  AssertionCapture& operator=(const AssertionCapture&) = delete;

  const std::vector<CapturedAssertion>& all() const { return reports(); }
  std::vector<std::string> expressions() const {
    std::vector<std::string> out;
    for (const auto& r : reports()) out.push_back(r.expression);
    return out;
  }
  void clear() { reports().clear(); }

 private:
  static std::vector<CapturedAssertion>& reports() {
    static std::vector<CapturedAssertion> list;
    return list;
  }
  static void record(const char* expression, const char* file, int line) {
    reports().push_back({expression ? expression : "", file ? file : "", line});
  }

  direct_api::AssertionReporter previous_;
};
