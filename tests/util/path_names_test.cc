/*
 * Checks two functions that judge a path by its text alone: lowercase_extension gives the ending
 * in lower case or nothing, and is_binary_media_path says whether the name marks a binary or media
 * file.
 */
#include "util/path_names.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(LowercaseExtension, Cases) {
  // Only a dot in the last component counts, and both slashes separate components. An ending over
  // 16 bytes, or with a space, DEL or non-ASCII byte, gives an empty result.
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a/b/Report.PDF", "pdf"},
      {"a.b\\c.DocX", "docx"},
      {"dir.d/noext", ""},
      {"trailing.", ""},
      {".bashrc", "bashrc"},
      {"x.abcdefghijklmnop", "abcdefghijklmnop"},   // 16 bytes
      {"x.abcdefghijklmnopq", ""},                  // 17 bytes
      {"x.a b", ""},                                // space
      {"x.t\x7f", ""},                              // DEL
      {"x.\xc3\xa9", ""},                           // non-ASCII
      {"archive.tar.GZ", "gz"},
      {"x.MiXeD~!", "mixed~!"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
}

TEST(IsBinaryMediaPath, Cases) {
  // A last component starting with ~$ is enough, whatever its ending.
  struct Case {
    const char* path;
    bool media;
  } cases[] = {
      {"movie.MP4", true},   {"lib/x.so", true},     {"a.o", true},
      {"font.woff2", true},  {"x.dsnlck", true},     {"d/~$report.docx", true},
      {"d\\~$x", true},      {"~$", true},           {"~", false},
      {"$~x.docx", false},   {"report.docx", false}, {"notes.txt", false},
      {"a.mp4.txt", false},  {"so", false},          {"x.fet", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_binary_media_path(c.path), c.media) << c.path;
}

}  // namespace
}  // namespace vostrel
