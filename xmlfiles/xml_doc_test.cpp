#include <gtest/gtest.h>

#include <array>
#include <string>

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
