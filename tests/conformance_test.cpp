// The listing parser against the JSON conformance cases: valid objects are read as they
// are, invalid ones are refused as "Invalid Input", and the cases where parsers may choose
// neither crash nor hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/service_pages.h"
#include "service/text_decode.h"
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

class conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(JSON_SUITE_DIR)) {
      GTEST_SKIP() << "the conformance cases are not at " << JSON_SUITE_DIR;
    }
  }
};

TEST_F(conformance, valid_objects_are_read_with_their_value) {
  int checked = 0;
  for (const conformance_case& c : cases_starting_with('y')) {
    if (!is_object_document(c.document)) continue;
    ++checked;
    try {
      const service::listing_record record = service::loads_jsonp(c.document);
      EXPECT_EQ(nlohmann::json::parse(c.document), record) << c.name;
    } catch (const album_error& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(conformance, invalid_objects_are_refused_as_invalid_input) {
  int checked = 0;
  for (const conformance_case& c : cases_starting_with('n')) {
    if (!is_object_document(c.document)) continue;
    ++checked;
    try {
      (void)service::loads_jsonp(c.document);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const album_error& error) {
      EXPECT_STREQ("Invalid Input", error.what()) << c.name;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(conformance, undecided_cases_end_either_way) {
  for (const conformance_case& c : cases_starting_with('i')) {
    for (const std::string& text : {c.document, service::decode_text(c.document, "")}) {
      try {
        const service::listing_record record = service::loads_jsonp(text);
        EXPECT_TRUE(record.is_object()) << c.name;
      } catch (const album_error& error) {
        EXPECT_STREQ("Invalid Input", error.what()) << c.name;
      }
    }
  }
}

}  // namespace
