// Plan on trees made in memory: which operations, bases and folders the builder plans
// for each kind of change between two trees.
#include "engine/make/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lumvex::make {
namespace {

using format::FileContent;
using format::Operation;
using format::OperationKind;

// A content named by one letter; equal letters are equal contents.
FileContent ContentOf(char letter) {
    // The letter's code n goes into the size and both hash words, so different letters differ in
    // size and hash, and the size alone is enough to get the letter back. 'A' is 65 and gives size
    // 165.
    const auto n = static_cast<uint64_t>(letter);
    return {100 + n, {n * 0x9E3779B97F4A7C15ull, ~n}};
}

// Undoes ContentOf by the size alone: 165 - 100 is 65, 'A'. It means nothing for a content that
// ContentOf did not make, so Describe asks only for the contents an operation's kind calls for.
char LetterOf(const FileContent& content) {
    return static_cast<char>(content.size - 100);
}

// The executable bit comes last with a default, so a row names it only where it is set.
struct FileSpec {
    std::string path;
    char content;
    bool executable = false;
};

// A tree holding `files` and `empty_folders`, with every folder above them, as a scan
// lists it.
Tree TreeOf(const std::vector<FileSpec>& files, const std::vector<std::string>& empty_folders) {
    Tree tree;
    // Walks up from the parent, so "fresh/a/b/n" yields "fresh/a/b", "fresh/a" and "fresh", but
    // not the path itself. Paths must be relative: the parent of a root is the root again, and the
    // loop would never end.
    const auto add_folders_above = [&tree](const std::string& path) {
        for (std::filesystem::path p = std::filesystem::path(path).parent_path(); !p.empty();
             p = p.parent_path()) {
            // Forward slashes on every platform, as in the expected texts.
            tree.folders.insert(p.generic_string());
        }
    };
    for (const FileSpec& f : files) {
        tree.files[f.path] = {f.executable, ContentOf(f.content)};
        add_folders_above(f.path);
    }
    // The folder is inserted by name because the walk starts above it: "emptydir/sub" needs this
    // line for itself and the walk for "emptydir".
    for (const std::string& folder : empty_folders) {
        tree.folders.insert(folder);
        add_folders_above(folder);
    }
    return tree;
}

// "add PATH=N", "replace PATH O>N", each with " from BASE(B)" when it has a base and
// " x" when executable; "delete PATH O", "mkdir PATH", "rmdir PATH"; "keep PATH O" for a
// file left as it is.
std::string Describe(const Operation& op) {
    std::string text;
    // Kinds that write a file break out to the suffixes below; the others return at once, so their
    // text never shows a base or an executable bit.
    switch (op.kind) {
        case OperationKind::kAddFile:
            text = "add " + op.path + "=" + LetterOf(op.target);
            break;
        case OperationKind::kReplaceByDelta:
            // The source is what the old file at this path held, which need not be the base:
            // "replace a A>B from b(B)" starts from another file.
            text = "replace " + op.path + " " + LetterOf(op.source) + ">" + LetterOf(op.target);
            break;
        case OperationKind::kDeleteFile:
            return "delete " + op.path + " " + LetterOf(op.source);
        case OperationKind::kMakeFolder:
            return "mkdir " + op.path;
        case OperationKind::kRemoveFolder:
            return "rmdir " + op.path;
        case OperationKind::kReference:
            // The bit is left out here, so an executable file that stays as it is reads plain
            // "keep b B".
            return "keep " + op.path + " " + LetterOf(op.source);
        // Gives a text that no row expects, so a stray kind fails the comparison and shows its
        // name and path.
        default:
            return "unexpected kind " + std::string(format::KindName(op.kind)) + " " + op.path;
    }
    if (op.has_base()) {
        text += " from " + op.base_path + "(" + LetterOf(op.base) + ")";
    }
    if (op.executable) {
        text += " x";
    }
    return text;
}

// One row: two trees and the texts of the plan between them. The order of the texts counts, as
// whole lists are compared.
struct Case {
    std::string name;
    Tree old_tree;
    Tree new_tree;
    std::vector<std::string> expected;  // content operations, then the plain ones
    std::vector<std::string> unchanged;
};

// Turns each plan into texts and compares them with the row's. What the texts leave out, such as
// the list an operation came from and its method and payload size, is checked on the operations
// themselves.
TEST(MakePlan, PlansEachKindOfChangeBetweenTwoTrees) {
    // Plain operations run deletes, folders made, folders removed, and path order puts a folder
    // before those inside it, even for removal: "rmdir swap" precedes "rmdir swap/inner". Where
    // contents repeat, the file at the path wins if it already holds the new content; otherwise
    // the first old path holding it does, as with "a" before "z".
    const Case cases[] = {
        {"identical trees",
         TreeOf({{"a/x", 'A'}, {"b", 'B', true}}, {"empty"}),
         TreeOf({{"a/x", 'A'}, {"b", 'B', true}}, {"empty"}),
         {},
         {"keep a/x A", "keep b B"}},
        {"file added in a new folder",
         TreeOf({}, {}),
         TreeOf({{"n/new.txt", 'N'}}, {}),
         {"add n/new.txt=N", "mkdir n"},
         {}},
        {"file removed",
         TreeOf({{"gone", 'G'}, {"keep", 'K'}}, {}),
         TreeOf({{"keep", 'K'}}, {}),
         {"delete gone G"},
         {"keep keep K"}},
        {"file changed in place",
         TreeOf({{"f", 'A'}}, {}),
         TreeOf({{"f", 'B'}}, {}),
         {"replace f A>B from f(A)"},
         {}},
        {"file moved into a new folder",
         TreeOf({{"data/m", 'M'}}, {}),
         TreeOf({{"data/archive/m", 'M'}}, {}),
         {"add data/archive/m=M from data/m(M)", "delete data/m M", "mkdir data/archive"},
         {}},
        {"file copied",
         TreeOf({{"r", 'R'}}, {}),
         TreeOf({{"r", 'R'}, {"docs/r2", 'R'}}, {}),
         {"add docs/r2=R from r(R)", "mkdir docs"},
         {"keep r R"}},
        {"file changed to the content of another old file",
         TreeOf({{"a", 'A'}, {"b", 'B'}}, {}),
         TreeOf({{"a", 'B'}, {"b", 'B'}}, {}),
         {"replace a A>B from b(B)"},
         {"keep b B"}},
        {"two files trade contents",
         TreeOf({{"a", 'A'}, {"b", 'B'}}, {}),
         TreeOf({{"a", 'B'}, {"b", 'A'}}, {}),
         {"replace a A>B from b(B)", "replace b B>A from a(A)"},
         {}},
        {"the first old file in path order holding a content is the base",
         TreeOf({{"z", 'D'}, {"a", 'D'}}, {}),
         TreeOf({{"z", 'D'}, {"n", 'D'}}, {}),
         {"add n=D from a(D)", "delete a D"},
         {"keep z D"}},
        {"executable bit set and cleared",
         TreeOf({{"run.sh", 'S'}, {"tool", 'T', true}}, {}),
         TreeOf({{"run.sh", 'S', true}, {"tool", 'T'}}, {}),
         {"replace run.sh S>S from run.sh(S) x", "replace tool T>T from tool(T)"},
         {}},
        // The file at the path already holds the content: it stays the base, though an
        // earlier old path holds the same.
        {"only the executable bit changes where another file holds the same content",
         TreeOf({{"b", 'A'}, {"c", 'A'}}, {}),
         TreeOf({{"b", 'A'}, {"c", 'A', true}}, {}),
         {"replace c A>A from c(A) x"},
         {"keep b A"}},
        {"a file becomes a folder",
         TreeOf({{"swap", 'F'}}, {}),
         TreeOf({{"swap/inside", 'I'}}, {}),
         {"add swap/inside=I", "delete swap F", "mkdir swap"},
         {}},
        {"a folder becomes a file",
         TreeOf({{"swap/inner/x", 'X'}}, {}),
         TreeOf({{"swap", 'S'}}, {}),
         {"add swap=S", "delete swap/inner/x X", "rmdir swap", "rmdir swap/inner"},
         {}},
        {"nested folders made and removed",
         TreeOf({{"gone/deep/deeper/f", 'G'}}, {"oldempty"}),
         TreeOf({{"fresh/a/b/n", 'N'}}, {"emptydir/sub"}),
         {"add fresh/a/b/n=N", "delete gone/deep/deeper/f G", "mkdir emptydir",
          "mkdir emptydir/sub", "mkdir fresh", "mkdir fresh/a", "mkdir fresh/a/b", "rmdir gone",
          "rmdir gone/deep", "rmdir gone/deep/deeper", "rmdir oldempty"},
         {}},
    };
    for (const Case& c : cases) {
        // The rows share the checks below, so a failure needs the row's name to be told apart.
        SCOPED_TRACE(c.name);
        const PatchPlan plan = Plan(c.old_tree, c.new_tree);
        std::vector<std::string> planned;
        for (const Operation& op : plan.content) {
            // Both lists end up in one vector, so an operation put in the wrong list could still
            // read correctly; this check and its opposite below tell the lists apart.
            EXPECT_TRUE(format::HasTarget(op.kind)) << Describe(op);
            // Plan leaves the method and payload for the encoder, so both must still be zero.
            EXPECT_EQ(op.method, 0) << Describe(op);
            EXPECT_EQ(op.payload_size, 0u) << Describe(op);
            planned.push_back(Describe(op));
        }
        for (const Operation& op : plan.plain) {
            EXPECT_FALSE(format::HasTarget(op.kind)) << Describe(op);
            planned.push_back(Describe(op));
        }
        // Equality covers order and number too, so an extra, missing or misplaced operation fails
        // the row.
        EXPECT_EQ(planned, c.expected);
        // Kept files are compared apart from the changes, so a row also shows that an untouched
        // file causes no work.
        std::vector<std::string> kept;
        for (const Operation& op : plan.unchanged) {
            kept.push_back(Describe(op));
        }
        EXPECT_EQ(kept, c.unchanged);
    }
}

}  // namespace
}  // namespace lumvex::make
