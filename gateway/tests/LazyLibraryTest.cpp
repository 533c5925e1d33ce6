/*
 * Checks that QLazyLibrary resolves symbols from a library named by its soname, and that a missing
 * library or a missing symbol gives null with a readable Error().
 */
#include "LazyLibrary.h"

#include <gtest/gtest.h>

TEST(LazyLibrary, MissingLibraryIsAClearErrorAndNoSymbol) {
  QLazyLibrary library("libtvq-missing.so.9");
  EXPECT_EQ(library.Symbol("anything"), nullptr);
  EXPECT_NE(library.Error().find("libtvq-missing.so.9 could not be loaded"), std::string::npos) << library.Error();
  EXPECT_EQ(library.Symbol("anything"), nullptr);  // tried once, still refused
}

TEST(LazyLibrary, LoadsBySonameAndResolves) {
  QLazyLibrary library("libz.so.1");
  using Version = const char* (*)();
  const auto version = reinterpret_cast<Version>(library.Symbol("zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  EXPECT_EQ(library.Error(), "");
  EXPECT_EQ(library.Symbol("no_such_function_here"), nullptr);
  // A failed lookup sets Error even after the library loaded, naming both the library and the
  // symbol.
  EXPECT_EQ(library.Error(), "libz.so.1 has no no_such_function_here");
}
