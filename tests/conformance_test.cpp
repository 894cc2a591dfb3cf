// The listing parser against the JSON conformance cases: valid objects are read, invalid
// ones are refused as "Invalid Input", and the cases where parsers may choose end in one of
// the two.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "failure_of.h"
#include "service/service_pages.h"
#include "service/text/text_decode.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

struct conformance_case {
  std::string name;
  std::string document;
};

std::vector<conformance_case> cases_starting_with(char kind) {
  std::vector<conformance_case> cases;
  const fs::path folder = JSON_SUITE_DIR;
  if (!fs::is_directory(folder)) return cases;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == kind && name[1] == '_') {
      cases.push_back({name, read_file(entry.path())});
    }
  }
  return cases;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blank = " \t\n\r";
  const std::size_t begin = text.find_first_not_of(blank);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blank) - begin + 1);
}

bool is_object_document(std::string_view document) {
  const std::string_view core = trimmed(document);
  return core.size() >= 2 && core.front() == '{' && core.back() == '}';
}

// Without the cases the tests did not run: a skip on a developer's machine, a failure in
// CI, where they must run.
class conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::is_directory(JSON_SUITE_DIR)) return;
    if (std::getenv("CI") != nullptr) {
      FAIL() << "the conformance cases are not at " << JSON_SUITE_DIR;
    }
    GTEST_SKIP() << "the conformance cases are not at " << JSON_SUITE_DIR
                 << " (set CI to make this a failure)";
  }
};

// What loads_jsonp made of `text`: "read", or the description it failed with.
std::string outcome_of(std::string_view text) {
  const std::string failure = failure_of([&] { (void)service::loads_jsonp(std::string(text)); });
  return failure.empty() ? "read" : failure;
}

TEST_F(conformance, valid_objects_are_read) {
  int checked = 0;
  for (const conformance_case& c : cases_starting_with('y')) {
    if (!is_object_document(c.document)) continue;
    ++checked;
    EXPECT_EQ("read", outcome_of(c.document)) << c.name;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(conformance, invalid_objects_are_refused_as_invalid_input) {
  int checked = 0;
  for (const conformance_case& c : cases_starting_with('n')) {
    if (!is_object_document(c.document)) continue;
    ++checked;
    EXPECT_EQ("Invalid Input", outcome_of(c.document)) << c.name;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(conformance, undecided_cases_are_read_or_refused_as_invalid_input) {
  int checked = 0;
  for (const conformance_case& c : cases_starting_with('i')) {
    ++checked;
    for (const std::string& text : {c.document, service::decode_text(c.document, "")}) {
      const std::string outcome = outcome_of(text);
      EXPECT_TRUE(outcome == "read" || outcome == "Invalid Input") << c.name << ": " << outcome;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
