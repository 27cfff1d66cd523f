/*
 * Checks how the resource folder is chosen: a non-empty override is returned as given, even when
 * relative, and otherwise the result is share/corvella beside the executable's folder.
 */
#include "resource_folder.h"

#include <gtest/gtest.h>

using corvella::resource_dir;

TEST(ResourceFolder, SetFolderWinsElseShareBesideTheBinFolder) {
  struct Case {
    const char* override_dir;
    const char* exe_dir;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "/usr/bin", "/usr/share/corvella"},
      {nullptr, "/usr/bin/", "/usr/share/corvella"},
      {nullptr, "/opt/corvella/bin", "/opt/corvella/share/corvella"},
      {nullptr, "/work/repo/build/bin", "/work/repo/build/share/corvella"},
      {nullptr, "/work/repo/build/./bin/../bin", "/work/repo/build/share/corvella"},
      {nullptr, "/bin", "/share/corvella"},
      // An empty setting is no setting.
      {"", "/usr/bin", "/usr/share/corvella"},
      {"/srv/models", "/usr/bin", "/srv/models"},
      {"relative/models", "/usr/bin", "relative/models"},
  };
  for (const auto& c : cases) {
    // Path equality compares element by element without resolving dots, so
    // /work/repo/build/./bin/../bin passes only if the result itself comes out normalised.
    EXPECT_EQ(resource_dir(c.override_dir, c.exe_dir), std::filesystem::path(c.expected))
        << (c.override_dir ? c.override_dir : "(unset)") << " / " << c.exe_dir;
  }
}
