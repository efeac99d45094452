// The staging folder's removal, in a real installation folder.
#include "engine/apply/staging_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "io/io.h"
#include "io/syscalls.h"
#include "testsupport/testsupport.h"
#include "text/paths.h"

namespace lumvex::apply {
namespace {

using testing::TempDir;

// Its name is free again as soon as Remove returns, while its owner still lives: Windows
// (and Wine) keeps the name of a folder, or a file, removed while a handle of it is open
// until that handle goes, so a removal that kept the folder open would leave it there,
// and a new folder of that name could not be made.
TEST(StagingFolderTest, RemoveLeavesItsNameFreeAtOnce) {
    TempDir dir;
    const auto root = io::Root::Open(text::Utf8Of(dir.path()));
    ASSERT_TRUE(root);
    std::string error;
    auto staging = StagingFolder::Create(*root, &error);
    ASSERT_TRUE(staging) << error;
    for (size_t i = 0; i < 2; ++i) {
        io::UniqueFd file(io::OpenatCreating(staging->fd(), StagedName(i).c_str(),
                                             io::kOpenWrite | io::kOpenCreateNew, 0600));
        ASSERT_TRUE(file.valid()) << io::ErrorText(errno);
        ASSERT_EQ(io::WriteAll(file.get(), "staged", 6), 0) << io::ErrorText(errno);
    }
    const std::string name = staging->name();
    ASSERT_TRUE(staging->Remove(&error)) << error;

    const auto names = io::ListFolder(root->fd());
    ASSERT_TRUE(names) << io::ErrorText(errno);
    EXPECT_EQ(std::count(names->begin(), names->end(), name), 0) << name << " is still listed";
    EXPECT_EQ(io::Mkdirat(root->fd(), name.c_str(), 0700), 0) << io::ErrorText(errno);
    EXPECT_EQ(io::Unlinkat(root->fd(), name.c_str(), true), 0) << io::ErrorText(errno);
}

}  // namespace
}  // namespace lumvex::apply
