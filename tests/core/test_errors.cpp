/*
 * Pins what callers see of the error types: code, HTTP status, JSON form, bare message and type
 * name. The first test reads them through a base-class reference, and the second throws real
 * errors to see which handlers match.
 */
#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"

#include <gtest/gtest.h>

namespace kinemora {
namespace {

TEST(Errors, CodesStatusesAndMapForm) {
  struct Case {
    // A reference keeps the derived type, where a copy into the base would slice it. The errors
    // are named locals below, so they outlive the cases.
    const KinemoraError& error;
    std::string code;
    int status;
  };
  const KinemoraError base("b");
  const UnsupportedInputError unsupported("u");
  const EmptyInputError empty("e");
  const InputTooLargeError large("too big");
  const IngestFailedError failed("f");
  for (const Case& c : {Case{base, "error", 400}, Case{unsupported, "unsupported_input", 415},
                        Case{empty, "empty_input", 422}, Case{large, "input_too_large", 413},
                        Case{failed, "ingest_failed", 422}}) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.http_status(), c.status);
    const Json d = error_dict(c.error);
    // Comparing dumped text also fixes the order of the keys, error before message.
    EXPECT_EQ(d.dump(), Json({{"error", c.code}, {"message", c.error.message()}}).dump());
  }
}

TEST(Errors, WhatIsTheMessageAloneAndHandlersCatchByType) {
  try {
    throw UnsupportedInputError("export STEP instead");
  } catch (const KinemoraError& e) {
    EXPECT_STREQ(e.what(), "export STEP instead");
    EXPECT_EQ(e.type_name(), "UnsupportedInputError");
  }
  EXPECT_EQ(std::string(EmptyInputError("").what()), "");
  bool sibling_caught = false;
  try {
    // The inner handler names a sibling type and must let the error pass to the outer one.
    try {
      throw EmptyInputError("x");
    } catch (const IngestFailedError&) {
      sibling_caught = true;
    }
  } catch (const EmptyInputError&) {
  }
  EXPECT_FALSE(sibling_caught);
}

}  // namespace
}  // namespace kinemora
