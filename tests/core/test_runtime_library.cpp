#include <gtest/gtest.h>

#include <cstring>

#include "kinemora/runtime_library.hpp"

namespace kinemora {
namespace {

// What a caller's error message is built from: the library that is not
// there, or the first function the library lacks; nothing when all is found.
TEST(RuntimeLibrary, BindsWhatItFindsAndNamesWhatItDoesNot) {
  RuntimeLibrary libc("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  libc.bind("strlen", length);
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("seven c"), 7u);
  EXPECT_EQ(libc.problem(), "");

  void (*missing)() = nullptr;
  libc.bind("kinemora_no_such_function", missing);
  libc.bind("kinemora_nor_this_one", missing);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(libc.problem(), "libc.so.6 has no kinemora_no_such_function");

  RuntimeLibrary absent("libkinemora-absent.so.9");
  absent.bind("strlen", length);
  EXPECT_EQ(absent.problem().rfind("cannot open libkinemora-absent.so.9 (", 0), 0u) << absent.problem();
}

}  // namespace
}  // namespace kinemora
