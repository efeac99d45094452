#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"
#include "xmlfiles/xmlfiles.h"

namespace lumvex {
namespace {

using testing::TempDir;
using testing::WriteFile;

std::u16string U16(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::u16string(s.begin(), s.end());  // test paths are ASCII
}

class XmlDocTest : public ::testing::Test {
  protected:
    std::u16string Write(const std::string& name, const std::string& content) {
        WriteFile(dir / name, content);
        return U16(dir / name);
    }
    // Reads attribute `name` of the first element matching `path` in `file`.
    std::u16string Attribute(const std::u16string& file, const char16_t* path,
                             const char16_t* name) {
        CVelXMLDoc doc;
        EXPECT_TRUE(doc.Create());
        EXPECT_TRUE(doc.Load(file.c_str()));
        std::array<char16_t, 64> buffer{};
        EXPECT_TRUE(
            CVelXMLDoc::GetAttributeValue(doc.SelectSingleNode(path), name, buffer.data(), 64));
        return buffer.data();
    }
    TempDir dir;
};

TEST_F(XmlDocTest, StateMachine) {
    const auto good = Write("good.xml", "<R><A n='1'/></R>");
    CVelXMLDoc doc;
    EXPECT_FALSE(doc.Load(good.c_str()));  // Empty: no document to load into
    EXPECT_EQ(doc.SelectSingleNode(u"/R/A"), nullptr);
    ASSERT_TRUE(doc.Create());
    EXPECT_FALSE(doc.Create());                    // already Created
    EXPECT_EQ(doc.SelectNodes(u"/R/A"), nullptr);  // not Loaded yet
    EXPECT_FALSE(doc.Load(U16(dir / "missing.xml").c_str()));
    EXPECT_FALSE(doc.IsLoaded());
    ASSERT_TRUE(doc.Load(good.c_str()));  // a failed load leaves it Created
    EXPECT_TRUE(doc.IsLoaded());
    EXPECT_FALSE(doc.Create());  // Loaded: refused, document kept
    EXPECT_TRUE(doc.IsLoaded());
    EXPECT_NE(doc.SelectSingleNode(u"/R/A"), nullptr);
    EXPECT_FALSE(doc.Load(good.c_str()));  // one successful load per document
    EXPECT_TRUE(doc.Destroy());
    EXPECT_FALSE(doc.IsLoaded());
    EXPECT_EQ(doc.SelectSingleNode(u"/R/A"), nullptr);
    EXPECT_FALSE(doc.Load(nullptr));
}

TEST_F(XmlDocTest, RefusesFilesThatAreNotWellFormed) {
    for (const char* content : {"", "<R>", "<R></S>", "not xml", "<R a='1' a='2'/>"}) {
        CVelXMLDoc doc;
        ASSERT_TRUE(doc.Create());
        EXPECT_FALSE(doc.Load(Write("bad.xml", content).c_str())) << content;
    }
    CVelXMLDoc doc;
    ASSERT_TRUE(doc.Create());
    EXPECT_FALSE(doc.Load(U16(dir.path()).c_str()));  // a folder is no file
}

TEST_F(XmlDocTest, SelectsByAbsoluteElementPathInDocumentOrder) {
    const auto file = Write("list.xml",
                            "<R><S><D i='1'/><D i='2'/></S><X><D i='no'/></X>"
                            "<S><D i='3'/></S></R>");
    CVelXMLDoc doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.Load(file.c_str()));

    const auto all = doc.SelectNodes(u"/R/S/D");
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->GetLength(), 3);
    std::array<char16_t, 8> value{};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(CVelXMLDoc::GetAttributeValue(all->GetItem(i), u"i", value.data(), 8));
        EXPECT_EQ(std::u16string(value.data()), std::u16string(1, u'1' + i));
    }
    EXPECT_EQ(all->GetItem(3), nullptr);
    EXPECT_EQ(doc.SelectSingleNode(u"/R/S/D"), all->GetItem(0));

    const auto none = doc.SelectNodes(u"/R/Nothing");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetLength(), 0);
    EXPECT_EQ(doc.SelectSingleNode(u"/R/Nothing"), nullptr);
    EXPECT_EQ(doc.SelectSingleNode(u"/r/S/D"), nullptr);  // names match case and all
    EXPECT_EQ(doc.SelectSingleNode(nullptr), nullptr);
    EXPECT_EQ(doc.SelectNodes(u"/R/["), nullptr);  // an invalid expression
}

// The `i` attribute of every element `path` selects in `file`, in the order returned;
// nullopt when the selection failed as a query. Checks that SelectSingleNode agrees.
std::optional<std::vector<std::string>> SelectedIds(const std::u16string& file,
                                                    const char16_t* path) {
    CVelXMLDoc doc;
    EXPECT_TRUE(doc.Create());
    EXPECT_TRUE(doc.Load(file.c_str()));
    const auto nodes = doc.SelectNodes(path);
    if (!nodes) {
        EXPECT_EQ(doc.SelectSingleNode(path), nullptr);
        return std::nullopt;
    }
    std::vector<std::string> ids;
    for (int32_t i = 0; i < nodes->GetLength(); ++i) {
        std::array<char16_t, 16> id{};
        EXPECT_TRUE(CVelXMLDoc::GetAttributeValue(nodes->GetItem(i), u"i", id.data(), 16));
        ids.emplace_back(id.data(), id.data() + std::char_traits<char16_t>::length(id.data()));
    }
    EXPECT_EQ(doc.SelectSingleNode(path), nodes->GetItem(0));
    return ids;
}

using Ids = std::vector<std::string>;

TEST_F(XmlDocTest, MatchesElementsByTheNameTheFileWrites) {
    const struct {
        const char* what;
        const char* content;
        const char16_t* path;
        Ids expected;
    } cases[] = {
        {"default namespace on the root",
         "<R xmlns='urn:x'><S><D i='1'/></S></R>",
         u"/R/S/D",
         {"1"}},
        {"default namespace on a middle element",
         "<R><S xmlns='urn:x'><D i='1'/></S></R>",
         u"/R/S/D",
         {"1"}},
        {"default namespace on the leaf",
         "<R><S><D xmlns='urn:x' i='1'/></S></R>",
         u"/R/S/D",
         {"1"}},
        {"namespaces differing between matches keep document order",
         "<R><S xmlns='urn:a'><D i='1'/></S><S><D i='2' xmlns='urn:b'/><D i='3'/></S>"
         "<S xmlns='urn:a'><D i='4' xmlns=''/></S></R>",
         u"/R/S/D",
         {"1", "2", "3", "4"}},
        {"a prefixed leaf is another name",
         "<R xmlns:x='urn:x'><S><x:D i='1'/><D i='2'/></S></R>",
         u"/R/S/D",
         {"2"}},
        {"a prefixed leaf matches its prefixed name",
         "<R xmlns:x='urn:x'><S><x:D i='1'/><D i='2'/></S></R>",
         u"/R/S/x:D",
         {"1"}},
        {"the prefix as written, not the namespace it stands for",
         "<R xmlns:x='urn:x' xmlns:y='urn:x'><y:D i='1'/><x:D i='2'/></R>",
         u"/R/x:D",
         {"2"}},
        {"a prefixed root is another name",
         "<x:R xmlns:x='urn:x'><S><D i='1'/></S></x:R>",
         u"/R/S/D",
         {}},
        {"a prefixed middle element is another name",
         "<R xmlns:x='urn:x'><x:S><D i='1'/></x:S><S><D i='2'/></S></R>",
         u"/R/S/D",
         {"2"}},
        {"a local name alone is not a prefixed name", "<R><D i='1'/></R>", u"/R/x:D", {}},
        {"only children, never deeper descendants",
         "<R><D i='1'><D i='2'/></D></R>",
         u"/R/D",
         {"1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SelectedIds(Write("ns.xml", c.content), c.path), c.expected) << c.what;
    }
}

TEST_F(XmlDocTest, AnythingButAnAbsoluteElementPathSelectsNothing) {
    const auto file = Write("paths.xml", "<R a='1'><S i='s'><D i='1'/>text</S></R>");
    ASSERT_EQ(SelectedIds(file, u"/R/S"), Ids{"s"});
    for (const char16_t* expression :
         {u"",        u"R/S",         u"S",           u"/",           u"//S",
          u"/R//D",   u"/R/S/",       u"/R/S/D[1]",   u"/R/*",        u"/R/@a",
          u"/R/S|/R", u"/R/child::S", u"/R/S/text()", u"/R/S/node()", u"/R/.",
          u"/R/S/..", u"/R/ S",       u"/R/S ",       u"/R/S:T:U",    u"/R/S:",
          u"/R/:S",   u"count(/R)"}) {
        EXPECT_EQ(SelectedIds(file, expression), std::nullopt)
            << std::string(expression, expression + std::char_traits<char16_t>::length(expression));
    }
    // An unpaired surrogate cannot name anything.
    const char16_t lone[] = {u'/', u'R', u'/', char16_t(0xD800), 0};
    EXPECT_EQ(SelectedIds(file, lone), std::nullopt);
}

// The limits that make a well-formed file unreadable (README.md, "The files of a patch
// package"): the file's size, which this layer checks, and those of libxml2's parser
// without XML_PARSE_HUGE. Each is shown just within and just beyond.
TEST_F(XmlDocTest, RefusesFilesBeyondTheParserBounds) {
    constexpr size_t kMiB = 1024 * 1024;
    constexpr size_t kTen = 10'000'000;
    const auto nested = [](size_t levels) {
        std::string s;
        std::string closing;
        for (size_t i = 0; i < levels; ++i) {
            s += "<R>";
            closing += "</R>";
        }
        return s + closing;
    };
    const auto sized = [](size_t bytes) {  // "<R>...</R>" of exactly `bytes` bytes
        return "<R>" + std::string(bytes - 7, 't') + "</R>";
    };
    // Markup after the value, so that it does not run into the end of the file.
    const std::string after = std::string(1000, ' ') + "</R>";
    // Made one at a time: together they would take a few hundred megabytes.
    const struct {
        const char* what;
        std::function<std::string()> content;
        bool loads;
    } cases[] = {
        {"a file of 16 MiB", [&] { return sized(16 * kMiB); }, true},
        {"a file of 16 MiB and one byte", [&] { return sized(16 * kMiB + 1); }, false},
        {"257 levels of elements", [&] { return nested(257); }, true},
        {"258 levels of elements", [&] { return nested(258); }, false},
        {"an attribute value of 10,000,000 bytes",
         [&] { return "<R><E v='" + std::string(kTen, 'v') + "'/>" + after; }, true},
        {"an attribute value of 10,000,001 bytes",
         [&] { return "<R><E v='" + std::string(kTen + 1, 'v') + "'/>" + after; }, false},
        {"a comment of 10,000,001 bytes",
         [&] { return "<R><!--" + std::string(kTen + 1, 'c') + "-->" + after; }, false},
        {"a CDATA section of 10,000,001 bytes",
         [&] { return "<R><![CDATA[" + std::string(kTen + 1, 'c') + "]]>" + after; }, false},
        {"a processing instruction of 10,000,001 bytes",
         [&] { return "<R><?p " + std::string(kTen + 1, 'p') + "?>" + after; }, false},
        {"text of 12,000,000 bytes between tags",
         [&] { return "<R>" + std::string(12'000'000, 't') + after; }, true},
        {"an element name of 50,000 bytes", [] { return "<" + std::string(50'000, 'N') + "/>"; },
         true},
        {"an element name of 50,001 bytes", [] { return "<" + std::string(50'001, 'N') + "/>"; },
         false},
        {"an attribute name of 50,001 bytes",
         [] { return "<R " + std::string(50'001, 'n') + "='1'/>"; }, false},
        {"past byte 10,000,000, a 600-byte value that ends near the end of the file",
         [&] {
             return "<R>" + std::string(kTen, 't') + "<E v='" + std::string(600, 'v') + "'/></R>";
         },
         false},
        {"past byte 10,000,000, a 600-byte value far from the end of the file",
         [&] {
             return "<R>" + std::string(kTen, 't') + "<E v='" + std::string(600, 'v') + "'/>" +
                    after;
         },
         true},
    };
    for (const auto& c : cases) {
        CVelXMLDoc doc;
        ASSERT_TRUE(doc.Create());
        EXPECT_EQ(doc.Load(Write("bound.xml", c.content()).c_str()), c.loads) << c.what;
    }
}

TEST_F(XmlDocTest, AttributeCapacityCountsUtf16CodeUnits) {
    // "𠀀" is one character but two UTF-16 code units; "更" is one code unit.
    const std::string long_value(4095, 'x');
    const auto file =
        Write("attrs.xml", "<R><E fits='" + long_value + "' over='" + long_value +
                               "y' empty='' wide='𠀀𠀀更' x:pre='p' xmlns:x='urn:x'/></R>");
    CVelXMLDoc doc;
    ASSERT_TRUE(doc.Create());
    ASSERT_TRUE(doc.Load(file.c_str()));
    const xmlNode* e = doc.SelectSingleNode(u"/R/E");
    ASSERT_NE(e, nullptr);

    std::array<char16_t, 4096> buffer;
    buffer.fill(u'#');
    EXPECT_TRUE(CVelXMLDoc::GetAttributeValue(e, u"fits", buffer.data(), 4096));
    EXPECT_EQ(std::u16string(buffer.data()).size(), 4095u);

    buffer.fill(u'#');
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"over", buffer.data(), 4096));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"fits", buffer.data(), 0));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"fits", buffer.data(), -1));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"absent", buffer.data(), 4096));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"pre", buffer.data(), 4096));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(nullptr, u"fits", buffer.data(), 4096));
    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, nullptr, buffer.data(), 4096));
    EXPECT_EQ(buffer[0], u'#');  // every refusal left the buffer alone

    EXPECT_TRUE(CVelXMLDoc::GetAttributeValue(e, u"empty", buffer.data(), 1));
    EXPECT_EQ(buffer[0], u'\0');

    EXPECT_FALSE(CVelXMLDoc::GetAttributeValue(e, u"wide", buffer.data(), 5));
    ASSERT_TRUE(CVelXMLDoc::GetAttributeValue(e, u"wide", buffer.data(), 6));
    EXPECT_EQ(std::u16string(buffer.data()), u"𠀀𠀀更");
}

TEST_F(XmlDocTest, HonoursTheDeclaredEncoding) {
    // "更新" in Big5 is A7 F3 B7 73; in UTF-16LE 66 F4 B0 65.
    const auto big5 =
        Write("big5.xml", "<?xml version='1.0' encoding='Big5'?><R v='\xA7\xF3\xB7\x73'/>");
    EXPECT_EQ(Attribute(big5, u"/R", u"v"), u"更新");

    const auto latin1 =
        Write("latin1.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><R v='caf\xE9'/>");
    EXPECT_EQ(Attribute(latin1, u"/R", u"v"), u"café");

    const std::u16string wide = u"<?xml version='1.0' encoding='UTF-16'?><R v='更新'/>";
    std::string utf16le = "\xFF\xFE";
    for (char16_t c : wide) {
        utf16le += static_cast<char>(c & 0xFF);
        utf16le += static_cast<char>(c >> 8);
    }
    EXPECT_EQ(Attribute(Write("utf16.xml", utf16le), u"/R", u"v"), u"更新");
}

TEST_F(XmlDocTest, NeverReadsExternalEntities) {
    WriteFile(dir / "secret.txt", "SECRET");
    const std::string secret_url = "file://" + (dir / "secret.txt").string();
    const auto file = Write("xxe.xml", "<?xml version='1.0'?><!DOCTYPE R [<!ENTITY e SYSTEM '" +
                                           secret_url + "'>]><R v='a'>&e;</R>");
    CVelXMLDoc doc;
    ASSERT_TRUE(doc.Create());
    if (doc.Load(file.c_str())) {
        const xmlNode* root = doc.SelectSingleNode(u"/R");
        ASSERT_NE(root, nullptr);
        xmlChar* content = xmlNodeGetContent(root);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(content)).find("SECRET"), std::string::npos);
        xmlFree(content);
    }
    const auto dtd = Write("dtd.xml", "<!DOCTYPE R SYSTEM '" + secret_url + "'><R v='b'/>");
    EXPECT_EQ(Attribute(dtd, u"/R", u"v"), u"b");
}

TEST_F(XmlDocTest, EntityBombFailsFastInBoundedMemory) {
    std::string bomb = "<?xml version='1.0'?><!DOCTYPE R [<!ENTITY l0 'lollollollol'>";
    for (int i = 1; i <= 12; ++i) {
        bomb += "<!ENTITY l" + std::to_string(i) + " '";
        for (int j = 0; j < 10; ++j) {
            bomb += "&l" + std::to_string(i - 1) + ";";
        }
        bomb += "'>";
    }
    bomb += "]><R v='&l12;'>&l12;</R>";
    const auto file = Write("bomb.xml", bomb);

    // Fully expanded, the value would take terabytes: libxml2's expansion limits must
    // stop it at parse time or when the value is read.
    CVelXMLDoc doc;
    ASSERT_TRUE(doc.Create());
    const bool loaded = doc.Load(file.c_str());
    std::array<char16_t, 4096> buffer{};
    const bool read = loaded && CVelXMLDoc::GetAttributeValue(doc.SelectSingleNode(u"/R"), u"v",
                                                              buffer.data(), 4096);
    EXPECT_FALSE(read);
}

}  // namespace
}  // namespace lumvex
