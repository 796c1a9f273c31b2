/*
 * Tests the two XML back-ends behind PXml: PXmlTinyXml builds, edits, prints and saves documents,
 * and PXmlPugiXml reads them and refuses every write. Most tests build a document with TinyXML,
 * print it, and read the printed text back with pugixml or TinyXML itself, so each writer is
 * checked by a reader. The tests cover printed layout and escaping, failed loads, nesting and
 * attribute limits, XML name rules, typed values, compressed blobs, the string modes and the ring
 * of slots that returned texts live in, encoding detection, character references, and plain and
 * container files. Texts are copied out with W because a slot is reused by later calls.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "runtime/pcodec.h"
#include "runtime/pfile.h"
#include "runtime/pfilecrypto.h"
#include "runtime/pxml.h"
#include "runtime/pxml_internal.h"
#include "tests/runtime/file_test_util.h"

namespace {

// Copies the UTF-16 view into an owned string, so the value stays valid after later calls reuse
// the slot the text lives in.
std::u16string W(PXmlText text) {
    return std::u16string(text.Wide());
}

// Converts a UTF-16 string to UTF-8 for SCOPED_TRACE messages and byte comparisons.
std::string Utf8(const std::u16string& s) {
    return PWideToUtf8String(s.c_str()).ToStd();
}

// A print failure is recorded as a non-fatal expectation, and the empty result then fails the
// caller's comparison.
std::string Printed(PXmlTinyXml& xml) {
    PNarrowString out;
    EXPECT_TRUE(xml.ToTextA(out));
    return out.ToStd();
}

// A document in mode 2 with root "root".
struct Doc {
    // Every Doc works in the wide (UTF-16) string mode, so all its names and texts are char16_t
    // strings.
    PXmlTinyXml xml{PXmlStringModeWide};
    PXmlNode root = nullptr;
    // The document is created and given its root in the constructor. A failure is recorded but
    // does not stop the test.
    Doc() {
        EXPECT_TRUE(xml.New());
        root = xml.CreateRootElement(u"root");
        EXPECT_NE(root, nullptr);
    }
    std::string Text() { return Printed(xml); }
};

// Loads the printed form of `from` into a pugixml document.
void ReadBack(PXmlTinyXml& from, PXmlPugiXml& into) {
    PNarrowString printed;
    // An ASSERT here returns only from this helper, so the calling test carries on and fails on
    // its later checks.
    ASSERT_TRUE(from.ToTextA(printed));
    ASSERT_TRUE(into.LoadFromTextA(printed)) << printed.ToStd();
}

// Walks FirstChildElement and NextSiblingElement. Under pugixml text nodes appear in this walk
// with empty names.
std::vector<std::u16string> ChildNames(PXml& xml, PXmlNode parent) {
    std::vector<std::u16string> names;
    for (PXmlNode c = xml.FirstChildElement(parent); c; c = xml.NextSiblingElement(parent, c))
        names.push_back(W(xml.GetElementName(c)));
    return names;
}

// The depth TinyXML itself reaches on a text (its tree keeps what it parsed before an error).
size_t TinyXmlDepth(const std::string& text) {
    // Condensing is a process-wide TinyXML setting. Turning it off makes TinyXML parse as the
    // runtime's loads do, which keep runs of spaces.
    TiXmlBase::SetCondenseWhiteSpace(false);
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    size_t deepest = 0;
    // Uses an explicit stack instead of recursion, so measuring a deep tree cannot exhaust the
    // call stack. The document node is depth 0 and its top elements are depth 1, and only elements
    // set the maximum.
    std::vector<std::pair<const TiXmlNode*, size_t>> stack{{&document, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->ToElement() && depth > deepest) deepest = depth;
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
            stack.push_back({c, depth + 1});
    }
    return deepest;
}

// Pads the text with PXmlParserPadding zero bytes before scanning. The default limits are 1000
// levels and 4096 attributes.
size_t Bound(const std::string& text, size_t limit = 1000, size_t attributes = 4096) {
    std::string padded = text;
    padded.append(PXmlParserPadding, '\0');
    return PXmlTinyXmlNestingBound(padded.c_str(), limit, attributes);
}

// ---- Printed form and round trips --------------------------------------------------------------------

TEST(XmlTinyXml, PrintsDeclarationAndEmptyRoot) {
    PXmlTinyXml xml(PXmlStringModeWide);
    ASSERT_TRUE(xml.New());
    ASSERT_NE(xml.CreateRootElement(u"r"), nullptr);
    // An empty root prints as a self-closing tag after a declaration that names UTF-8 and
    // standalone="no".
    EXPECT_EQ(Printed(xml), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<r />\n");

    // The wide printout must be exactly the narrow UTF-8 printout converted to UTF-16.
    PWideString wide;
    ASSERT_TRUE(xml.ToText(wide));
    EXPECT_EQ(Utf8(wide.ToStd()), Printed(xml));
}

TEST(XmlTinyXml, PrintedLayout) {
    Doc d;
    d.xml.AddAttribute(d.root, u"version", u"1");
    // A value holding double quotes is printed in single quotes with each quote escaped as &quot;.
    // Children are indented four spaces per level, and the newline inside the text is written as
    // &#x0A;.
    d.xml.AddAttribute(d.root, u"q", u"say \"hi\"");
    PXmlNode hud = d.xml.AddChildElement(d.root, u"hud");
    d.xml.AddChildElementWithText(hud, u"page", u"line 1\nline 2");
    d.xml.AddChildElement(hud, u"empty");
    EXPECT_EQ(d.Text(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
                        "<root version=\"1\" q='say &quot;hi&quot;'>\n"
                        "    <hud>\n"
                        "        <page>line 1&#x0A;line 2</page>\n"
                        "        <empty />\n"
                        "    </hud>\n"
                        "</root>\n");
}

TEST(XmlTinyXml, TextsSurviveWriteAndBothReaders) {
    // Each text is stored both as a child's text and as an attribute. The strings include escapes,
    // reference-like sequences, CDATA markers, braces, edge spaces and a character beyond the BMP.
    const std::u16string texts[] = {
        u"two\nlines",
        u"tab\there",
        u"cr\rand crlf\r\n",
        u"a & b < c > d",
        u"quotes \" and '",
        u"caf\u00e9",
        u"runs    of   spaces",
        u"  leading and trailing  ",
        u"\U0001F600 beyond the BMP",
        u"&#x41; is not a reference",
        u"&#x<b>unterminated",
        u"&#x26;#x and &amp;",
        u"]]> and <![CDATA[",
        u"{12} live value",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(Utf8(text));
        Doc d;
        // SetChildText creates the child t under the root and fills its text.
        d.xml.SetChildText(d.root, u"t", text.c_str());
        d.xml.SetAttr(d.root, u"a", text.c_str());

        PXmlPugiXml pugi(PXmlStringModeWide);
        ReadBack(d.xml, pugi);
        PXmlNode root = pugi.GetRootElement();
        EXPECT_EQ(W(pugi.GetChildText(root, u"t")), text);
        EXPECT_EQ(W(pugi.GetAttrText(root, u"a")), text);

        // TinyXML reading its own output: line ends inside the text are escaped, so they survive.
        PXmlTinyXml tiny(PXmlStringModeWide);
        // The reload has to reproduce every character, including CR and tab, from TinyXML's own
        // escaped output.
        ASSERT_TRUE(tiny.LoadFromTextA(PNarrowString(d.Text().c_str())));
        EXPECT_EQ(W(tiny.GetChildText(tiny.GetRootElement(), u"t")), text);
        EXPECT_EQ(W(tiny.GetAttrText(tiny.GetRootElement(), u"a")), text);
        // The document itself still holds the text as given.
        EXPECT_EQ(W(d.xml.GetChildText(d.root, u"t")), text);
    }
}

TEST(XmlTinyXml, LoadNormalisesLineEndsAndKeepsSpaces) {
    PXmlTinyXml xml(PXmlStringModeWide);
    // Loading turns CR LF and a lone CR into LF, while leading, trailing and repeated spaces stay
    // as written.
    ASSERT_TRUE(xml.LoadFromTextA("<r><a>x\r\ny\rz</a><b>  two  spaces  </b></r>"));
    EXPECT_EQ(W(xml.GetChildText(xml.GetRootElement(), u"a")), u"x\ny\nz");
    EXPECT_EQ(W(xml.GetChildText(xml.GetRootElement(), u"b")), u"  two  spaces  ");
}

TEST(XmlTinyXml, FailedLoadsLeaveTheObjectEmpty) {
    // Empty input, unclosed and mismatched tags, plain text, a duplicate attribute, and a
    // truncated multi-byte sequence. Each must fail.
    const char* bad[] = {"", "<r>", "<r></s>", "no markup", "<r a='1' a='2'/>", "<r>\xF0"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        PXmlTinyXml tiny(PXmlStringModeWide);
        ASSERT_TRUE(tiny.New());
        EXPECT_FALSE(tiny.LoadFromTextA(text));
        // New() had already made a document, but a failed load leaves none, so GetRootElement
        // returns null.
        EXPECT_FALSE(tiny.HasDocument());
        EXPECT_EQ(tiny.GetRootElement(), nullptr);
        PXmlPugiXml pugi(PXmlStringModeWide);
        ASSERT_TRUE(pugi.LoadFromTextA("<ok/>"));
        if (std::strcmp(text, "<r a='1' a='2'/>") != 0) { // pugixml does not check duplicate attributes
            EXPECT_FALSE(pugi.LoadFromTextA(text));
            EXPECT_FALSE(pugi.HasDocument());
        }
    }
}

// ---- Nesting and attribute limits of the TinyXML parser ----------------------------------------------

TEST(XmlTinyXml, DeepDocumentsAreRefusedNotCrashed) {
    // 100,000 nested elements: TinyXML refuses the text instead of recursing that deep, and
    // pugixml accepts it.
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    PXmlTinyXml tiny(PXmlStringModeWide);
    EXPECT_FALSE(tiny.LoadFromTextA(deep.c_str()));

    // pugixml parses without recursion and takes it.
    PXmlPugiXml pugi(PXmlStringModeWide);
    EXPECT_TRUE(pugi.LoadFromTextA(deep.c_str()));

    std::string ok;
    // Exactly MaxDepth levels are still accepted.
    for (int i = 0; i < int(PXmlTinyXml::MaxDepth); ++i)
        ok += "<a>";
    for (int i = 0; i < int(PXmlTinyXml::MaxDepth); ++i)
        ok += "</a>";
    EXPECT_TRUE(tiny.LoadFromTextA(ok.c_str()));

    std::string attributes = "<a";
    // The loop runs from 0 to MaxAttributes inclusive, one attribute more than the limit, which
    // TinyXML refuses and pugixml accepts.
    for (int i = 0; i <= int(PXmlTinyXml::MaxAttributes); ++i)
        attributes += " n" + std::to_string(i) + "='1'";
    attributes += "/>";
    EXPECT_FALSE(tiny.LoadFromTextA(attributes.c_str()));
    EXPECT_TRUE(pugi.LoadFromTextA(attributes.c_str()));
}

TEST(XmlTinyXml, NestingBoundCoversWhatTheParserReaches) {
    // Markup whose "<" are not elements for TinyXML, and texts on which its parser stops early.
    const std::string cases[] = {
        "<a><b><c/></b></a>",
        "<a><!-- <b><b><b> --><c/></a>",
        "<a><![CDATA[<b><b><b>]]><c/></a>",
        "<a x='<b><b>' y=\"></a>\"><c/></a>",
        "<a><?pi <b><b> ?><c><d/></c></a>",
        "<a><!DOCTYPE <b>><c><d/></c></a>",
        "<a>&#x<b>x1;<c/></a>",
        "<a>\xF0<b><c/></b></a>",
        "<a>\xC3<b><c/></b></a>",
        "<?xml version='1.0' encoding=\"<b>\"?><a><b/></a>",
        "<?XML VERSION='1'?><a><b><c/></b></a>",
        "\xEF\xBB\xBF<a>\xEF\xBB\xBF<b/></a>",
        "<a><b></a>",
        "<a b=c><d e=f/></a>",
        "<a/><b><c/></b>",
        "<a><b/><b><c></c></b></a>",
        "<a >< b></b></a>",
        "<a>text<b>more<c>end</c></b></a>",
        "<_a><_b/></_a>",
        "<a>&#123;<b/></a>",
    };
    // For every case the bound must be at least the depth TinyXML really reaches. Markup hidden in
    // comments, CDATA, quoted values, processing instructions or DOCTYPE may be over-counted but
    // never missed, and neither may text where the parser stops early.
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const size_t bound = Bound(text);
        EXPECT_GE(bound, TinyXmlDepth(text));
    }
    // Three nested elements give exactly 3.
    EXPECT_EQ(Bound("<a><b><c/></b></a>"), 3u);
    // The three b tags inside the comment are not counted: a and c give 2.
    EXPECT_EQ(Bound("<a><!-- <b><b><b> --><c/></a>"), 2u);
    // With a limit of 2, counting stops at limit + 1 = 3 instead of walking the whole text.
    EXPECT_EQ(Bound("<a><b><c/></b></a>", 2), 3u); // counting stops above the limit
    // Three attributes against an attribute limit of 2 make the result limit + 1 = 1001, marking
    // the text as over the limit.
    EXPECT_EQ(Bound("<a x='1' y='2' z='3'/>", 1000, 2), 1001u);
}

// ---- Element and attribute operations -----------------------------------------------------------------

TEST(XmlTinyXml, ElementsAndAttributes) {
    Doc d;
    // A second root is not added: the document keeps the one it has.
    EXPECT_EQ(d.xml.CreateRootElement(u"other"), d.root);

    // The element's first child is its text node, and inner is added after it.
    PXmlNode a = d.xml.AddChildElementWithText(d.root, u"a", u"text");
    d.xml.AddChildElement(a, u"inner");
    // GetElementText returns the text node's content even though the element also has an element
    // child.
    EXPECT_EQ(W(d.xml.GetElementText(a)), u"text");
    // The first child is a text node: FirstChildElement answers null.
    EXPECT_EQ(d.xml.FirstChildElement(a), nullptr);
    EXPECT_EQ(d.xml.FindChildElement(d.root, u"a"), a);
    EXPECT_EQ(d.xml.FindChildElement(d.root, u"missing"), nullptr);

    EXPECT_EQ(W(d.xml.SetElementName(a, u"renamed")), u"renamed");
    EXPECT_TRUE(d.xml.SetElementName(a, u"bad name").IsNull());
    EXPECT_EQ(W(d.xml.GetElementName(a)), u"renamed");

    // CloneNode returns an unlinked copy of a and its children.
    PXmlNode clone = d.xml.CloneNode(a);
    ASSERT_NE(clone, nullptr);
    // Appending a node to itself is refused, a first link succeeds, and a second link of the same
    // node is refused.
    EXPECT_EQ(d.xml.AppendChild(clone, clone), nullptr); // would be its own parent
    EXPECT_EQ(d.xml.AppendChild(d.root, clone), clone);
    EXPECT_EQ(d.xml.AppendChild(d.root, clone), nullptr); // linked already
    // The renamed original and its clone are now both children of the root.
    EXPECT_EQ(ChildNames(d.xml, d.root), (std::vector<std::u16string>{u"renamed", u"renamed"}));

    // An unlinked element cannot take its own ancestor as a child.
    PXmlNode outer = d.xml.CreateElement(u"outer");
    PXmlNode inner = d.xml.CreateElement(u"inner");
    ASSERT_EQ(d.xml.AppendChild(outer, inner), inner);
    // inner is already outer's child, so making outer a child of inner would form a cycle and is
    // refused.
    EXPECT_EQ(d.xml.AppendChild(inner, outer), nullptr);
    // DeleteNode succeeds on the unlinked element.
    EXPECT_TRUE(d.xml.DeleteNode(outer));
    d.xml.CreateElement(u"never_linked"); // freed with the document

    // One of the two elements named renamed is removed, which leaves one.
    d.xml.RemoveChildElement(d.root, u"renamed");
    EXPECT_EQ(ChildNames(d.xml, d.root).size(), 1u);
    // DeleteNode also accepts a linked element found by search, leaving the root with no element
    // children.
    EXPECT_TRUE(d.xml.DeleteNode(d.xml.FindChildElement(d.root, u"renamed")));
    EXPECT_TRUE(ChildNames(d.xml, d.root).empty());

    // An empty name, a name with "<", a name that starts with a digit, and a name containing a
    // space are all refused.
    EXPECT_EQ(d.xml.CreateElement(u""), nullptr);
    EXPECT_EQ(d.xml.CreateElement(u"a<b"), nullptr);
    EXPECT_EQ(d.xml.CreateElement(u"1abc"), nullptr);
    EXPECT_EQ(d.xml.AddChildElement(d.root, u"x y"), nullptr);
}

TEST(XmlTinyXml, AttributesNeverDuplicateAndLinkingConsumes) {
    Doc d;
    PXmlAttribute first = d.xml.AddAttribute(d.root, u"n", u"1");
    ASSERT_NE(first, nullptr);
    // Adding an existing attribute name updates its value and returns the same handle, so the
    // count stays 1.
    EXPECT_EQ(d.xml.AddAttribute(d.root, u"n", u"2"), first);
    EXPECT_EQ(d.xml.GetAttributeCount(d.root), 1);
    EXPECT_EQ(W(d.xml.GetAttributeValue(d.root, u"n")), u"2");

    // CreateAttribute makes an unlinked attribute, and LinkAttribute attaches it after n at index
    // 1.
    PXmlAttribute loose = d.xml.CreateAttribute(u"m", u"3");
    ASSERT_NE(loose, nullptr);
    PXmlAttribute linked = d.xml.LinkAttribute(d.root, loose);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(W(d.xml.GetAttributeName(linked)), u"m");
    EXPECT_EQ(W(d.xml.GetAttributeValueAt(d.root, 1)), u"3");
    // Index 2 is past the last attribute, and −1 is refused rather than read.
    EXPECT_EQ(d.xml.GetAttributeAt(d.root, 2), nullptr);
    EXPECT_EQ(d.xml.GetAttributeAt(d.root, -1), nullptr);
    EXPECT_FALSE(d.xml.DeleteAttribute(linked)); // linked: RemoveAttribute is the way
    // An attribute that is already linked cannot be linked a second time.
    EXPECT_EQ(d.xml.LinkAttribute(d.root, linked), nullptr);

    // An attribute that was never linked can be deleted directly.
    PXmlAttribute spare = d.xml.CreateAttribute(u"s", u"");
    EXPECT_TRUE(d.xml.DeleteAttribute(spare));
    d.xml.CreateAttribute(u"never_linked", u"x"); // freed with the document

    // Both setters return the new text.
    EXPECT_EQ(W(d.xml.SetAttributeValue(linked, u"4")), u"4");
    EXPECT_EQ(W(d.xml.SetAttributeName(linked, u"k")), u"k");
    // Removing n leaves only the renamed attribute k="4". The first "<root" in the printout must
    // be the tag holding just that attribute.
    d.xml.RemoveAttribute(d.root, u"n");
    EXPECT_EQ(d.xml.GetAttributeCount(d.root), 1);
    EXPECT_EQ(d.Text().find("<root k=\"4\" />"), d.Text().find("<root"));
    // A name containing "=" is refused.
    EXPECT_EQ(d.xml.CreateAttribute(u"bad=name", u"x"), nullptr);
}

TEST(XmlBoth, NullHandlesGiveEmptyResults) {
    PXmlTinyXml tiny(PXmlStringModeWide);
    PXmlPugiXml pugi(PXmlStringModeWide);
    // Both back-ends are driven through the PXml base class. Null handles must give null, empty
    // text, 0 or false, and the void calls must return without effect.
    for (PXml* xml : {static_cast<PXml*>(&tiny), static_cast<PXml*>(&pugi)}) {
        EXPECT_EQ(xml->GetRootElement(), nullptr);
        EXPECT_EQ(xml->FindChildElement(nullptr, u"a"), nullptr);
        EXPECT_EQ(xml->FirstChildElement(nullptr), nullptr);
        EXPECT_EQ(xml->NextSiblingElement(nullptr, nullptr), nullptr);
        EXPECT_EQ(W(xml->GetElementName(nullptr)), u"");
        EXPECT_EQ(W(xml->GetElementText(nullptr)), u"");
        EXPECT_STREQ(xml->GetElementTextUtf8(nullptr), "");
        EXPECT_EQ(xml->GetAttributeCount(nullptr), 0);
        EXPECT_EQ(W(xml->GetAttributeValue(nullptr, u"a")), u"");
        EXPECT_EQ(W(xml->GetAttributeName(nullptr)), u"");
        EXPECT_FALSE(xml->DeleteNode(nullptr));
        EXPECT_EQ(xml->SetChildText(nullptr, u"a", u"b"), nullptr);
        EXPECT_EQ(xml->GetChildUInt32(nullptr, u"a"), 0u);
        EXPECT_EQ(W(xml->GetChildText(nullptr, u"a")), u"");
        EXPECT_EQ(xml->GetChildBlobSize(nullptr, u"a"), 0u);
        EXPECT_FALSE(xml->SetChildBlob(nullptr, u"a", "x", 1));
        PMemoryBuffer buffer;
        EXPECT_FALSE(xml->GetChildBlob(nullptr, u"a", buffer));
        EXPECT_EQ(xml->SetAttrUInt32(nullptr, u"a", 1), nullptr);
        EXPECT_EQ(xml->GetAttrInt64(nullptr, u"a"), 0);
        EXPECT_EQ(xml->GetElementTextAsDouble(nullptr), 0.0);
        xml->RemoveChildren(nullptr, u"a");
        xml->RemoveNode(nullptr);
    }
}

// ---- Typed values --------------------------------------------------------------------------------

TEST(XmlTyped, IntegersKeepTheLowBitsOfTheSigned64BitValue) {
    PXmlPugiXml xml(PXmlStringModeWide);
    ASSERT_TRUE(xml.LoadFromTextA("<r><v300>300</v300><m1>-1</m1><v70000>70000</v70000><v200>200</v200>"
                                  "<big>4294967297</big><sp>  +42x</sp><junk>abc</junk><empty/>"
                                  "<Yes>Yes</Yes><yes>yes</yes><d>2.5e1</d></r>"));
    PXmlNode r = xml.GetRootElement();
    // Narrow getters keep the low bits of the parsed 64-bit value: 300 − 256 = 44, and −1 becomes
    // 255 as an 8-bit unsigned value.
    EXPECT_EQ(xml.GetChildUInt8(r, u"v300"), 44);
    EXPECT_EQ(xml.GetChildUInt8(r, u"m1"), 255);
    // 70000 − 65536 = 4464, and 200 read as a signed 8-bit value is 200 − 256 = −56.
    EXPECT_EQ(xml.GetChildInt16(r, u"v70000"), 4464);
    EXPECT_EQ(xml.GetChildInt8(r, u"v200"), -56);
    EXPECT_EQ(xml.GetChildUInt16(r, u"m1"), 65535);
    // 4294967297 is 2³² + 1, so both 32-bit getters keep the low bits, 1, and only the 64-bit
    // getter returns the full value.
    EXPECT_EQ(xml.GetChildInt32(r, u"big"), 1);
    EXPECT_EQ(xml.GetChildUInt32(r, u"big"), 1u);
    EXPECT_EQ(xml.GetChildInt64(r, u"big"), 4294967297LL);
    EXPECT_EQ(xml.GetChildUInt64(r, u"m1"), UINT64_MAX);
    // Leading spaces and a plus sign are accepted and the trailing x is ignored, giving 42. Text
    // that is not a number and empty text both give 0.
    EXPECT_EQ(xml.GetChildInt32(r, u"sp"), 42);
    EXPECT_EQ(xml.GetChildInt32(r, u"junk"), 0);
    EXPECT_EQ(xml.GetChildInt32(r, u"empty"), 0);
    // Only the exact lower-case "yes" reads as true. "Yes" and a missing child read as false.
    EXPECT_FALSE(xml.GetChildBool(r, u"Yes"));
    EXPECT_TRUE(xml.GetChildBool(r, u"yes"));
    EXPECT_FALSE(xml.GetChildBool(r, u"missing"));
    EXPECT_DOUBLE_EQ(xml.GetChildDouble(r, u"d"), 25.0);

    // Queries write only when the child exists.
    uint8_t u8 = 7;
    // A query on a missing child returns false and leaves the output at 7.
    EXPECT_FALSE(xml.QueryChildUInt8(r, u"missing", &u8));
    EXPECT_EQ(u8, 7);
    // An existing empty child is found, so the query returns true and writes 0.
    EXPECT_TRUE(xml.QueryChildUInt8(r, u"empty", &u8));
    EXPECT_EQ(u8, 0);
    bool flag = true;
    // The query reports success because the child exists, and writes false because the text is not
    // exactly "yes".
    EXPECT_TRUE(xml.QueryChildBool(r, u"Yes", &flag));
    EXPECT_FALSE(flag);
    double dv = 1.0;
    EXPECT_FALSE(xml.QueryChildDouble(r, u"missing", &dv));
    EXPECT_EQ(dv, 1.0);
}

TEST(XmlTyped, SettersRoundTripEveryWidthAndMoveTheValueLast) {
    Doc d;
    // Each setter stores the extreme value of its type, and the pugixml read-back must return each
    // one unchanged.
    d.xml.SetChildInt8(d.root, u"i8", INT8_MIN);
    d.xml.SetChildUInt8(d.root, u"u8", UINT8_MAX);
    d.xml.SetChildInt16(d.root, u"i16", INT16_MIN);
    d.xml.SetChildUInt16(d.root, u"u16", UINT16_MAX);
    d.xml.SetChildInt32(d.root, u"i32", INT32_MIN);
    d.xml.SetChildUInt32(d.root, u"u32", UINT32_MAX);
    d.xml.SetChildInt64(d.root, u"i64", INT64_MIN);
    d.xml.SetChildUInt64(d.root, u"u64", UINT64_MAX);
    d.xml.SetChildDouble(d.root, u"d", 2.0);
    d.xml.SetChildDouble(d.root, u"huge", 1e300);
    d.xml.SetChildBool(d.root, u"b", true);
    d.xml.SetChildBool(d.root, u"nb", false);

    PXmlPugiXml pugi(PXmlStringModeWide);
    ReadBack(d.xml, pugi);
    PXmlNode r = pugi.GetRootElement();
    EXPECT_EQ(pugi.GetChildInt8(r, u"i8"), INT8_MIN);
    EXPECT_EQ(pugi.GetChildUInt8(r, u"u8"), UINT8_MAX);
    EXPECT_EQ(pugi.GetChildInt16(r, u"i16"), INT16_MIN);
    EXPECT_EQ(pugi.GetChildUInt16(r, u"u16"), UINT16_MAX);
    EXPECT_EQ(pugi.GetChildInt32(r, u"i32"), INT32_MIN);
    EXPECT_EQ(pugi.GetChildUInt32(r, u"u32"), UINT32_MAX);
    EXPECT_EQ(pugi.GetChildInt64(r, u"i64"), INT64_MIN);
    EXPECT_EQ(pugi.GetChildUInt64(r, u"u64"), UINT64_MAX);
    EXPECT_EQ(W(pugi.GetChildText(r, u"i8")), u"-128");
    EXPECT_EQ(W(pugi.GetChildText(r, u"u64")), u"18446744073709551615");
    // Doubles are written with six decimals, so 2.0 becomes "2.000000".
    EXPECT_EQ(W(pugi.GetChildText(r, u"d")), u"2.000000");
    // 1e300 has more digits than any short fixed buffer could hold, and the read-back must stay
    // within 1e-9 of it.
    EXPECT_NEAR(pugi.GetChildDouble(r, u"huge") / 1e300, 1.0, 1e-9); // written whole, not cut
    // Booleans are written as the words yes and no.
    EXPECT_EQ(W(pugi.GetChildText(r, u"b")), u"yes");
    EXPECT_EQ(W(pugi.GetChildText(r, u"nb")), u"no");

    // Setting again: one child of the name, placed last, holding the new value.
    d.xml.SetChildText(d.root, u"i8", u"first");
    // Setting the same child again leaves one child of that name, moved to the end of the children
    // and holding the new text.
    d.xml.SetChildText(d.root, u"i8", u"second");
    std::vector<std::u16string> names = ChildNames(d.xml, d.root);
    EXPECT_EQ(names.back(), u"i8");
    EXPECT_EQ(std::count(names.begin(), names.end(), u"i8"), 1);
    EXPECT_EQ(W(d.xml.GetChildText(d.root, u"i8")), u"second");

    // A refused name leaves the old value in place.
    EXPECT_EQ(d.xml.SetChildText(d.root, u"bad name", u"x"), nullptr);
    EXPECT_EQ(d.xml.SetChildUInt8(d.root, u"", 1), nullptr);
}

// The capacity counts the terminator. "abcd" needs 5 units, so capacity 4 fails and leaves the
// buffer untouched, and "xyz" needs 4.
TEST(XmlTyped, TextQueriesHonourTheBufferCapacity) {
    Doc d;
    d.xml.SetChildText(d.root, u"t", u"abcd");
    d.xml.SetAttr(d.root, u"a", u"xyz");
    PWChar buffer[5] = {u'-', u'-', u'-', u'-', u'-'};
    EXPECT_FALSE(d.xml.QueryChildText(d.root, u"t", buffer, 4));
    EXPECT_EQ(buffer[0], u'-');
    EXPECT_TRUE(d.xml.QueryChildText(d.root, u"t", buffer, 5));
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    EXPECT_FALSE(d.xml.QueryChildText(d.root, u"missing", buffer, 5));
    EXPECT_FALSE(d.xml.QueryAttrText(d.root, u"a", buffer, 3));
    EXPECT_TRUE(d.xml.QueryAttrText(d.root, u"a", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"xyz");
    // The PWideString form has no capacity limit. On a missing child it returns false and leaves
    // the string as it was.
    PWideString text(u"untouched");
    EXPECT_FALSE(d.xml.QueryChildText(d.root, u"missing", text));
    EXPECT_EQ(text, u"untouched");
    EXPECT_TRUE(d.xml.QueryChildText(d.root, u"t", text));
    EXPECT_EQ(text, u"abcd");
}

TEST(XmlTyped, StringLists) {
    Doc d;
    PStringArray list;
    list.Append(u"a");
    list.Append(u"b & c");
    // Each item becomes an item child, escaped and indented like any other element.
    ASSERT_NE(d.xml.SetChildStringList(d.root, u"list", list), nullptr);
    EXPECT_NE(d.Text().find("<list>\n        <item>a</item>\n        <item>b &amp; c</item>\n    </list>"),
              std::string::npos);

    PXmlPugiXml pugi(PXmlStringModeWide);
    // The list has children of three different names. The query reads every child element whatever
    // its name, and reads the empty x as "".
    ASSERT_TRUE(pugi.LoadFromTextA("<r><list><item>a</item><other>b</other><x/></list></r>"));
    PStringArray read;
    read.Append(u"stale");
    // The query clears the stale entry before filling the list, so the count is exactly 3.
    ASSERT_TRUE(pugi.QueryChildStringList(pugi.GetRootElement(), u"list", read));
    ASSERT_EQ(read.GetCount(), 3u);
    EXPECT_EQ(*read.GetAt(0), u"a");
    EXPECT_EQ(*read.GetAt(1), u"b");
    EXPECT_EQ(*read.GetAt(2), u"");
    // For a missing list the query returns false and leaves the array empty.
    EXPECT_FALSE(pugi.QueryChildStringList(pugi.GetRootElement(), u"missing", read));
    EXPECT_EQ(read.GetCount(), 0u);

    // Reading back from TinyXML turns &amp; into & again.
    PStringArray back = d.xml.GetChildStringList(d.root, u"list");
    ASSERT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(*back.GetAt(1), u"b & c");
}

TEST(XmlTyped, Attributes) {
    Doc d;
    PXmlNode e = d.xml.AddChildElement(d.root, u"e");
    EXPECT_NE(d.xml.SetAttrUInt32(e, u"page_number", 3), nullptr);
    EXPECT_NE(d.xml.SetAttrInt16(e, u"neg", -2), nullptr);
    EXPECT_NE(d.xml.SetAttrDouble(e, u"d", 0.1), nullptr);
    EXPECT_NE(d.xml.SetAttrBool(e, u"b", true), nullptr);
    EXPECT_NE(d.xml.SetAttr(e, u"t", u"x"), nullptr);
    // Setting page_number again updates it where it stands, so there are still five attributes and
    // the printed order is unchanged.
    EXPECT_NE(d.xml.SetAttrUInt32(e, u"page_number", 4), nullptr); // updates in place
    EXPECT_EQ(d.xml.GetAttributeCount(e), 5);
    // The double is written with six decimals, so 0.1 prints as "0.100000". The boolean is written
    // as yes.
    EXPECT_NE(d.Text().find("<e page_number=\"4\" neg=\"-2\" d=\"0.100000\" b=\"yes\" t=\"x\" />"),
              std::string::npos);

    PXmlPugiXml pugi(PXmlStringModeWide);
    ReadBack(d.xml, pugi);
    PXmlNode pe = pugi.FindChildElement(pugi.GetRootElement(), u"e");
    EXPECT_EQ(pugi.GetAttrUInt32(pe, u"page_number"), 4u);
    // −2 read through the 8-bit unsigned getter keeps the low bits, giving 254.
    EXPECT_EQ(pugi.GetAttrUInt8(pe, u"neg"), 254);
    EXPECT_DOUBLE_EQ(pugi.GetAttrDouble(pe, u"d"), 0.1);
    EXPECT_TRUE(pugi.GetAttrBool(pe, u"b"));
    EXPECT_EQ(W(pugi.GetAttrText(pe, u"t")), u"x");
    int64_t v = 9;
    // A missing attribute leaves the query's output untouched and reads as empty text.
    EXPECT_FALSE(pugi.QueryAttrInt64(pe, u"missing", &v));
    EXPECT_EQ(v, 9);
    EXPECT_EQ(W(pugi.GetAttrText(pe, u"missing")), u"");
}

// ---- Blobs ----------------------------------------------------------------------------------------

TEST(XmlBlob, RoundTripsThroughBothBackEnds) {
    // 5000 bytes from the test utility's RandomBytes, with 7 as its second argument.
    const std::vector<uint8_t> bytes = testutil::RandomBytes(5000, 7);
    Doc d;
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"blob", bytes.data(), uint32_t(bytes.size())));
    PXmlNode blob = d.xml.FindChildElement(d.root, u"blob");
    // The blob element records the byte count and the encoding in the attributes data_blob_size
    // and encoding_type.
    EXPECT_EQ(d.xml.GetAttrUInt32(blob, u"data_blob_size"), 5000u);
    EXPECT_EQ(d.xml.GetAttrInt32(blob, u"encoding_type"), 104);
    // Written again: replaced, not added.
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"blob", bytes.data(), uint32_t(bytes.size())));
    // Writing the same name again replaces the element, so the root still has one child.
    EXPECT_EQ(ChildNames(d.xml, d.root).size(), 1u);

    PXmlPugiXml pugi(PXmlStringModeWide);
    ReadBack(d.xml, pugi);
    PXmlNode r = pugi.GetRootElement();
    EXPECT_EQ(pugi.GetChildBlobSize(r, u"blob"), 5000u);
    std::vector<uint8_t> out(5000);
    // Reading needs a buffer of at least the declared size: 5000 fits, 4999 is refused.
    ASSERT_TRUE(pugi.GetChildBlob(r, u"blob", out.data(), uint32_t(out.size())));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(pugi.GetChildBlob(r, u"blob", out.data(), 4999)); // does not fit

    PMemoryBuffer buffer;
    // The PMemoryBuffer form sizes the buffer to the blob itself.
    ASSERT_TRUE(pugi.GetChildBlob(r, u"blob", buffer));
    ASSERT_EQ(buffer.GetSize(), 5000u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), bytes.data(), 5000), 0);

    PFileMemoryBuffer file;
    // The memory-file form fills the file and leaves its position at 0, so the data can be read
    // from the start.
    ASSERT_TRUE(pugi.GetChildBlob(r, u"blob", &file));
    int64_t size = 0, position = -1;
    ASSERT_EQ(file.GetSize(size), PFileOk);
    ASSERT_EQ(file.Tell(position), PFileOk);
    EXPECT_EQ(size, 5000);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(std::memcmp(file.GetData(), bytes.data(), 5000), 0);

    // And from the buffer and memory-file forms of the writer.
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"from_buffer", buffer));
    // The writers taking a buffer and a memory file must produce blobs that read back to the same
    // bytes.
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"from_file", &file));
    std::vector<uint8_t> again(5000);
    ASSERT_TRUE(d.xml.GetChildBlob(d.root, u"from_buffer", again.data(), 5000));
    EXPECT_EQ(again, bytes);
    ASSERT_TRUE(d.xml.GetChildBlob(d.root, u"from_file", again.data(), 5000));
    EXPECT_EQ(again, bytes);
    // A memory file that was never opened is refused as a source.
    PFileMemoryBuffer closed;
    EXPECT_FALSE(d.xml.SetChildBlob(d.root, u"closed", &closed));
}

TEST(XmlBlob, EmptyMissingAndDamagedBlobs) {
    Doc d;
    // A zero-length blob still gets both attributes, and its text is the encoded form of an empty
    // stream.
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"empty", nullptr, 0));
    PXmlNode empty = d.xml.FindChildElement(d.root, u"empty");
    EXPECT_EQ(W(d.xml.GetAttrText(empty, u"data_blob_size")), u"0");
    EXPECT_EQ(W(d.xml.GetAttrText(empty, u"encoding_type")), u"104");
    EXPECT_FALSE(W(d.xml.GetElementText(empty)).empty()); // the encoded empty zlib stream
    uint8_t byte = 0x5A;
    // Reading 0 bytes from an empty blob succeeds and leaves byte untouched.
    EXPECT_TRUE(d.xml.GetChildBlob(d.root, u"empty", &byte, 0));
    // A missing blob reads as zero bytes.
    PMemoryBuffer buffer;
    // A missing child reads as an empty blob and succeeds, leaving the buffer at size 0.
    EXPECT_TRUE(d.xml.GetChildBlob(d.root, u"missing", buffer));
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(d.xml.GetChildBlobSize(d.root, u"missing"), 0u);

    // sizeof data is 19: the 18 characters plus the terminating zero.
    const char data[] = "some bytes to keep";
    ASSERT_TRUE(d.xml.SetChildBlob(d.root, u"b", data, sizeof data));
    PXmlNode b = d.xml.FindChildElement(d.root, u"b");
    const std::u16string encoded = W(d.xml.GetElementText(b));
    char out[sizeof data] = {};

    // Declaring 18 while the stream holds 19 bytes fails without writing into out.
    d.xml.SetAttrUInt32(b, u"data_blob_size", sizeof data - 1); // declared size changed
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
    EXPECT_EQ(out[0], 0);
    // Declaring 20 with room for 20 fails too, because the decoded 19 bytes do not match the
    // declared size.
    d.xml.SetAttrUInt32(b, u"data_blob_size", sizeof data + 1);
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out + 1));
    // The read fails and the buffer is not grown to the declared 4 GiB size.
    d.xml.SetAttrUInt32(b, u"data_blob_size", 0xFFFFFFFFu); // no allocation of the declared size
    PMemoryBuffer untouched;
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", untouched));
    EXPECT_EQ(untouched.GetSize(), 0u);
    // With the true size restored, the same text decodes again.
    d.xml.SetAttrUInt32(b, u"data_blob_size", sizeof data);
    ASSERT_TRUE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
    EXPECT_STREQ(out, data);

    // Corrupt text: not base64, then base64 of bytes that are no zlib stream.
    std::memset(out, 0, sizeof out);
    // Text with characters that are not base64 fails to decode.
    d.xml.SetElementText(b, u"not*base64");
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
    // Valid base64 of zero bytes that is not a zlib stream fails.
    d.xml.SetElementText(b, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
    // Dropping the last 8 characters cuts the stream short. The read fails and out stays zeroed.
    d.xml.SetElementText(b, encoded.substr(0, encoded.size() - 8).c_str());
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
    EXPECT_EQ(out[0], 0);
    // The encoded text is correct again, but encoding_type 4 is not accepted, so the read fails.
    d.xml.SetAttrInt32(b, u"encoding_type", 4); // unknown method
    d.xml.SetElementText(b, encoded.c_str());
    EXPECT_FALSE(d.xml.GetChildBlob(d.root, u"b", out, sizeof out));
}

TEST(XmlBlob, ExpansionIsBoundedByTheDeclaredSize) {
    // 1 MiB of zeros compresses to a short text; declared as 16 bytes it must fail, not expand.
    std::vector<uint8_t> zeros(1 << 20);
    // PBufferEncode allocates the encoded text, which PBufferFree releases once it has been copied
    // into a std::string.
    uint8_t* encoded = nullptr;
    uint32_t encodedSize = 0;
    ASSERT_EQ(PBufferEncode(zeros.data(), uint32_t(zeros.size()), &encoded, &encodedSize, PCodecZlibBase64),
              PCodecOk);
    std::string text(reinterpret_cast<char*>(encoded), encodedSize);
    PBufferFree(encoded);
    std::string document = "<r><b data_blob_size=\"16\" encoding_type=\"104\">" + text + "</b></r>";
    PXmlPugiXml pugi(PXmlStringModeWide);
    ASSERT_TRUE(pugi.LoadFromTextA(document.c_str()));
    uint8_t out[16];
    // The stream expands to 1 MiB, but the read fails against the declared 16 bytes.
    EXPECT_FALSE(pugi.GetChildBlob(pugi.GetRootElement(), u"b", out, sizeof out));
}

// ---- String modes and the rings --------------------------------------------------------------------

TEST(XmlModes, EightBitModesConvertAtTheInterface) {
    {
        // In Latin-1 mode the interface takes and returns Latin-1 bytes, while the document holds
        // UTF-8.
        PXmlTinyXml latin1(PXmlStringModeLatin1);
        ASSERT_TRUE(latin1.New());
        PXmlNode r = latin1.CreateRootElement("r");
        // The single Latin-1 byte is stored as two UTF-8 bytes and comes back as one byte through
        // the narrow view.
        latin1.SetChildText(r, "t", "caf\xE9");
        EXPECT_STREQ(latin1.GetElementTextUtf8(latin1.FindChildElement(r, "t")), "caf\xC3\xA9");
        EXPECT_STREQ(latin1.GetChildText(r, "t").Narrow(), "caf\xE9");
        latin1.SetChildUInt16(r, "n", 513);
        EXPECT_EQ(latin1.GetChildUInt16(r, "n"), 513);
        PWideString wide;
        // QueryChildText into a PWideString gives UTF-16 whatever the mode.
        EXPECT_TRUE(latin1.QueryChildText(r, "t", wide)); // UTF-16 in every mode
        EXPECT_EQ(wide, u"caf\u00e9");
        // A UTF-16 text is the wrong kind here: treated as no text.
        EXPECT_EQ(latin1.SetChildText(r, u"t", u"x"), nullptr);
        // In an 8-bit mode a char16_t string is the wrong kind: ToBackend returns null, and the
        // setter taking it returns null.
        EXPECT_TRUE(latin1.ToBackend(u"x") == nullptr);
    }
    {
        PXmlTinyXml ansi(PXmlStringModeAnsi);
        ASSERT_TRUE(ansi.New());
        PXmlNode r = ansi.CreateRootElement("r");
        // In ANSI mode the single byte is stored as a three-byte UTF-8 sequence and returned as
        // the same single byte.
        ansi.SetChildText(r, "t", "\x80");
        EXPECT_STREQ(ansi.GetElementTextUtf8(ansi.FindChildElement(r, "t")), "\xE2\x82\xAC");
        EXPECT_STREQ(ansi.GetChildText(r, "t").Narrow(), "\x80");
    }
    {
        PXmlTinyXml utf8(PXmlStringModeUtf8);
        ASSERT_TRUE(utf8.New());
        PXmlNode r = utf8.CreateRootElement("r");
        // In UTF-8 mode valid text passes through unchanged, and a broken sequence makes ToBackend
        // return null.
        const char* stored = utf8.ToBackend("\xE2\x82\xAC");
        EXPECT_STREQ(stored, "\xE2\x82\xAC");
        EXPECT_EQ(utf8.ToBackend("\xF0<a"), nullptr); // broken sequence refused
        EXPECT_EQ(utf8.SetChildText(r, "t", "\xC3"), nullptr);
        utf8.SetChildText(r, "t", "\xE2\x82\xAC");
        PXmlText text = utf8.GetChildText(r, "t");
        // In UTF-8 mode the returned text points at the document's stored bytes instead of a
        // converted copy.
        EXPECT_EQ(text.RawNarrow(), utf8.GetElementTextUtf8(utf8.FindChildElement(r, "t"))); // no copy
    }
    PXmlPugiXml any(PXmlStringModeWide);
    // Null converts to null in both directions, and FromBackend turns UTF-8 into UTF-16 in wide
    // mode.
    EXPECT_TRUE(any.ToBackend(nullptr) == nullptr);
    EXPECT_TRUE(any.FromBackend(nullptr).IsNull());
    EXPECT_EQ(W(any.FromBackend("\xC3\xA9")), u"\u00e9");
}

TEST(XmlModes, TheTwentyFirstTextReusesTheFirstSlot) {
    // Every text a getter returns lives in one of 20 slots that later calls reuse in turn.
    PXmlPugiXml xml(PXmlStringModeWide);
    ASSERT_TRUE(xml.LoadFromTextA("<r><a>first</a><b>other</b></r>"));
    PXmlNode r = xml.GetRootElement();
    const PWChar* first = xml.GetElementText(xml.FindChildElement(r, u"a")).RawWide();
    PXmlNode b = xml.FindChildElement(r, u"b");
    const PWChar* second = xml.GetElementText(b).RawWide();
    // The two texts above plus 18 more fill all 20 slots.
    for (int i = 0; i < 18; ++i)
        xml.GetElementText(b);
    // Twenty texts are alive at once (the sanitizer build checks that none was freed).
    EXPECT_EQ(std::u16string(first), u"first");
    EXPECT_EQ(std::u16string(second), u"other");
    // The 21st takes the first one's slot and leaves the second alone.
    EXPECT_EQ(W(xml.GetElementText(b)), u"other");
    // The 21st call took the first slot, so second must still read "other".
    EXPECT_EQ(std::u16string(second), u"other");

    // Passing a returned text back in while its slot is being reused converts it intact.
    PXmlTinyXml latin1(PXmlStringModeLatin1);
    // The loop feeds each returned text back into the setter. The conversion must read its input
    // before it reuses a slot that may hold that input.
    ASSERT_TRUE(latin1.New());
    PXmlNode lr = latin1.CreateRootElement("r");
    latin1.SetChildText(lr, "t", "caf\xE9");
    // Over 100 rounds the ring wraps several times, and the text must stay intact through each
    // wrap.
    const char* kept = latin1.GetChildText(lr, "t").RawNarrow();
    for (int i = 0; i < 100; ++i) {
        latin1.SetChildText(lr, "t", kept);
        kept = latin1.GetChildText(lr, "t").RawNarrow();
        ASSERT_STREQ(kept, "caf\xE9");
    }
}

// ---- The read-only back-end ----------------------------------------------------------------------

TEST(XmlPugiXml, WritingDoesNothing) {
    // The pugixml back-end is read-only. Every edit, create, link, delete and save must return
    // null, false or a null text and leave the loaded document as it was.
    PXmlPugiXml xml(PXmlStringModeWide);
    ASSERT_TRUE(xml.LoadFromTextA("<r a=\"1\"><c>text</c></r>"));
    PXmlNode r = xml.GetRootElement();
    PXmlNode c = xml.FindChildElement(r, u"c");
    PXmlAttribute a = xml.FindAttribute(r, u"a");
    EXPECT_EQ(xml.CreateElement(u"x"), nullptr);
    EXPECT_EQ(xml.CreateRootElement(u"x"), nullptr);
    EXPECT_EQ(xml.AddChildElement(r, u"x"), nullptr);
    EXPECT_EQ(xml.AddChildElementWithText(r, u"x", u"y"), nullptr);
    EXPECT_EQ(xml.CloneNode(c), nullptr);
    EXPECT_EQ(xml.AppendChild(r, c), nullptr);
    EXPECT_FALSE(xml.DeleteNode(c));
    xml.RemoveNode(c);
    xml.RemoveChildElement(r, u"c");
    xml.RemoveChildren(r, u"c"); // ends although nothing can be removed
    EXPECT_TRUE(xml.SetElementName(c, u"x").IsNull());
    EXPECT_TRUE(xml.SetElementText(c, u"x").IsNull());
    EXPECT_EQ(xml.SetElementTextUtf8(c, "x"), nullptr);
    EXPECT_EQ(xml.SetChildText(r, u"c", u"x"), nullptr);
    EXPECT_EQ(xml.SetChildUInt8(r, u"c", 1), nullptr);
    EXPECT_FALSE(xml.SetChildBlob(r, u"c", "x", 1));
    EXPECT_EQ(xml.AddAttribute(r, u"b", u"2"), nullptr);
    EXPECT_EQ(xml.CreateAttribute(u"b", u"2"), nullptr);
    EXPECT_EQ(xml.LinkAttribute(r, a), nullptr);
    EXPECT_FALSE(xml.DeleteAttribute(a));
    xml.RemoveAttribute(r, u"a");
    EXPECT_TRUE(xml.SetAttributeName(a, u"b").IsNull());
    EXPECT_TRUE(xml.SetAttributeValue(a, u"2").IsNull());
    EXPECT_EQ(xml.SetAttr(r, u"a", u"2"), nullptr);
    EXPECT_EQ(xml.SetAttrUInt32(r, u"z", 2), nullptr);
    PNarrowString narrow;
    PWideString wide;
    // Printing fails too, so no text can be produced from a read-only document.
    EXPECT_FALSE(xml.ToTextA(narrow));
    EXPECT_FALSE(xml.ToText(wide));
    PFileMemoryBuffer memory;
    ASSERT_EQ(memory.Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateNew), PFileOk);
    // Saving fails both into an open, writable memory file and to paths.
    EXPECT_FALSE(xml.SaveToFile(&memory, PXmlCryptPlain));
    EXPECT_FALSE(xml.SaveToPath(u"/nonexistent/x.xml", PXmlCryptPlain));
    EXPECT_FALSE(xml.SaveFileNative(u"/nonexistent/x.xml"));

    // Unchanged.
    EXPECT_EQ(W(xml.GetChildText(r, u"c")), u"text");
    EXPECT_EQ(W(xml.GetAttrText(r, u"a")), u"1");
    EXPECT_EQ(xml.GetAttributeCount(r), 1);
    EXPECT_EQ(ChildNames(xml, r), std::vector<std::u16string>{u"c"});

    // New drops the document and fails.
    EXPECT_FALSE(xml.New());
    // The failed New drops the loaded document, so no document remains.
    EXPECT_FALSE(xml.HasDocument());
}

TEST(XmlPugiXml, WalksNodesAsStored) {
    // The declaration and the comment come before the root, so GetRootElement must skip them to
    // return r.
    PXmlPugiXml xml(PXmlStringModeWide);
    ASSERT_TRUE(
        xml.LoadFromTextA("<?xml version=\"1.0\"?><!-- c --><r><a>text<b/></a>tail<c x=\"  a\tb \"/></r>"));
    PXmlNode r = xml.GetRootElement();
    EXPECT_EQ(W(xml.GetElementName(r)), u"r");
    PXmlNode a = xml.FirstChildElement(r);
    EXPECT_EQ(W(xml.GetElementName(a)), u"a");
    // pugixml's first child is the text node (named ""), and siblings include text nodes.
    PXmlNode text = xml.FirstChildElement(a);
    // Under pugixml FirstChildElement returns a's text node, whose name is empty.
    EXPECT_EQ(W(xml.GetElementName(text)), u"");
    EXPECT_EQ(W(xml.GetElementText(a)), u"text");
    PXmlNode tail = xml.NextSiblingElement(r, a);
    EXPECT_EQ(W(xml.GetElementName(tail)), u"");
    PXmlNode c = xml.NextSiblingElement(r, tail);
    // The tab inside the attribute value becomes a space, while the leading and trailing spaces
    // stay.
    EXPECT_EQ(W(xml.GetAttrText(c, u"x")), u"  a b "); // attribute white space normalised
    EXPECT_EQ(W(xml.GetAttributeName(xml.GetAttributeAt(c, 0))), u"x");
}

TEST(XmlPugiXml, TextMadeOnlyOfWhiteSpaceIsKept) {
    // Texts made only of spaces, tabs or newlines, and one with edge spaces around a letter.
    const std::u16string texts[] = {u" ", u"   ", u"\t", u" \n ", u"\n", u"  a  "};
    Doc doc;
    for (const std::u16string& text : texts)
        ASSERT_NE(doc.xml.AddChildElementWithText(doc.root, u"t", text.c_str()), nullptr);
    // TinyXML escapes the newlines, so pugixml reads every such text back as written.
    PXmlPugiXml read(PXmlStringModeWide);
    ReadBack(doc.xml, read);
    // The white space between elements is still no node of its own.
    PXmlNode root = read.GetRootElement();
    // The indentation between elements gives no extra nodes, so the walk finds exactly one child
    // per text.
    ASSERT_EQ(ChildNames(read, root).size(), std::size(texts));
    size_t i = 0;
    for (PXmlNode t = read.FirstChildElement(root); t; t = read.NextSiblingElement(root, t), ++i)
        EXPECT_EQ(W(read.GetElementText(t)), texts[i]) << i;
    // Written by hand, with literal white space.
    ASSERT_TRUE(read.LoadFromTextA("<r>\n  <a>   </a>\n  <b>\n\n</b>\n</r>"));
    // Hand-written white space between elements is dropped, but white space that is an element's
    // whole text is kept.
    root = read.GetRootElement();
    EXPECT_EQ(ChildNames(read, root), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(W(read.GetChildText(root, u"a")), u"   ");
    EXPECT_EQ(W(read.GetChildText(root, u"b")), u"\n\n");
}

TEST(XmlPugiXml, TextThatIsNotItsEncodingIsRefusedWithItsLine) {
    struct Case {
        const char* what;
        std::string text; // placed on line 3 of a document
    } refused[] = {
        {"a Latin-1 byte", "caf\xE9 ok"},
        {"a cut-short sequence", "x\xE2\x82 ok"},
        {"an overlong form", "a\xC0\xAF"
                             "b"},
        {"a surrogate", "a\xED\xA0\x80"
                        "b"},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80"
                            "b"},
        {"a lone continuation byte", "a\x80"
                                     "b"},
        {"a NUL", std::string("a\0b", 3)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string text = "<?xml version=\"1.0\"?>\n<r>\n<t>" + c.text + "</t></r>";
        for (PXmlStringMode mode : {PXmlStringModeWide, PXmlStringModeUtf8}) {
            PXmlPugiXml xml(mode);
            EXPECT_FALSE(xml.LoadFromBytes(text.data(), text.size()));
            EXPECT_FALSE(xml.HasDocument());
            EXPECT_EQ(xml.GetLoadProblem().kind, PXmlLoadProblemBadText);
            EXPECT_EQ(xml.GetLoadProblem().line, 3u);
            EXPECT_STREQ(xml.GetLoadProblem().encoding.GetBuffer(), "UTF-8");
        }
    }
    // Well-formed UTF-8 of every length reads as it is, and a good load clears the problem.
    PXmlPugiXml xml(PXmlStringModeWide);
    // A Latin-1 byte without a declaration fails as UTF-8. The next load then succeeds despite the
    // earlier failure.
    ASSERT_FALSE(xml.LoadFromTextA("<t>caf\xE9</t>"));
    // Behind a UTF-8 byte-order mark, sequences of two, three and four bytes load.
    ASSERT_TRUE(xml.LoadFromTextA("\xEF\xBB\xBF<t>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</t>"));
    EXPECT_EQ(W(xml.GetElementText(xml.GetRootElement())), u"caf\u00e9 \u20ac \U0001F600");
    // A successful load clears the problem recorded by the failed one.
    EXPECT_EQ(xml.GetLoadProblem().kind, PXmlLoadProblemNone);
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
    // Writes the byte-order mark, then each code unit in the chosen byte order.
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char high = char(u >> 8), low = char(u & 0xFF);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

std::string Utf32Le(const std::u16string& text) {
    // Writes a little-endian four-byte mark, then each unit as four bytes, low byte first.
    std::string bytes("\xFF\xFE\0\0", 4);
    for (char16_t u : text) // the texts below hold no surrogates
        bytes += std::string{char(u & 0xFF), char(u >> 8), 0, 0};
    return bytes;
}

TEST(XmlPugiXml, DeclaredEncodingsAreHonouredOrRefused) {
    // The same UTF-16 document is written with a little-endian and with a big-endian mark.
    const std::u16string utf16Doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>caf\u00e9 \u20ac</t>";
    struct Case {
        const char* what;
        std::string bytes;
        std::u16string text; // empty: refused
        PXmlLoadProblemKind problem;
        const char* encoding;
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9 \xA4</t>",
         u"caf\u00e9 \u00a4", PXmlLoadProblemNone, ""},
        {"latin1 in single quotes", "<?xml version='1.0' encoding='latin1'?><t>\xE9</t>", u"\u00e9",
         PXmlLoadProblemNone, ""},
        {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>caf\xE9 \x80</t>",
         u"caf\u00e9 \u20ac", PXmlLoadProblemNone, ""},
        {"utf-8 in lower case", "<?xml version=\"1.0\" encoding=\"utf-8\"?><t>\xC3\xA9</t>", u"\u00e9",
         PXmlLoadProblemNone, ""},
        {"UTF-16 LE with a mark", Utf16(utf16Doc, false), u"caf\u00e9 \u20ac", PXmlLoadProblemNone, ""},
        {"UTF-16 BE with a mark", Utf16(utf16Doc, true), u"caf\u00e9 \u20ac", PXmlLoadProblemNone, ""},
        {"UTF-32 LE with a mark", Utf32Le(u"<t>caf\u00e9 \u20ac</t>"), u"caf\u00e9 \u20ac",
         PXmlLoadProblemNone, ""},
        {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><t>x</t>", u"",
         PXmlLoadProblemUnsupported, "Shift_JIS"},
        {"UTF-16 without a mark", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><t>x</t>", u"",
         PXmlLoadProblemUnsupported, "UTF-16"},
        {"Latin-1 behind a UTF-8 mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>x</t>",
         u"", PXmlLoadProblemUnsupported, "ISO-8859-1"},
        {"a lone surrogate in UTF-16", Utf16(u"<t>\n\xD800</t>", false), u"", PXmlLoadProblemBadText,
         "UTF-16"},
        {"beyond U+10FFFF in UTF-32", Utf32Le(u"<t>x</t>") + std::string("\0\0\x11\0", 4), u"",
         PXmlLoadProblemBadText, "UTF-32"},
        {"a NUL in Latin-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<t>" + std::string(1, '\0') + "</t>", u"",
         PXmlLoadProblemBadText, "ISO-8859-1"},
    };
    // Declared Latin-1 and windows-1252 texts, and texts marked as UTF-16 or UTF-32, must decode
    // to the given characters. An unknown encoding, UTF-16 without a mark, or a declaration that
    // conflicts with a UTF-8 mark is refused as unsupported. Invalid characters are refused as bad
    // text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PXmlPugiXml xml(PXmlStringModeWide);
        const bool loaded = xml.LoadFromBytes(c.bytes.data(), c.bytes.size());
        // An empty expected text marks a case that must fail to load.
        EXPECT_EQ(loaded, !c.text.empty());
        EXPECT_EQ(xml.GetLoadProblem().kind, c.problem);
        if (loaded) {
            EXPECT_EQ(W(xml.GetElementText(xml.GetRootElement())), c.text);
        } else {
            // On refusal, the problem names the encoding that was declared or detected.
            EXPECT_STREQ(xml.GetLoadProblem().encoding.GetBuffer(), c.encoding);
        }
    }
}

TEST(XmlBoth, SurrogatesNeverReachTheDocumentOrTheFile) {
    // Read: a character reference to a surrogate is an invalid character, like one beyond U+10FFFF.
    PXmlPugiXml read(PXmlStringModeUtf8);
    // References to surrogates, in hex or decimal (55296 is 0xD800), load without error.
    ASSERT_TRUE(read.LoadFromTextA("<r a=\"&#xD800;\">x&#xD800;y&#xDFFF;&#55296;z</r>"));
    PXmlNode r = read.GetRootElement();
    // Each surrogate reference reads as the replacement character's three UTF-8 bytes, in text and
    // in attribute values.
    EXPECT_STREQ(read.GetElementTextUtf8(r), "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDz");
    EXPECT_STREQ(read.GetAttributeValue(r, "a").Narrow(), "\xEF\xBF\xBD");

    // Write: a lone half of a UTF-16 text becomes U+FFFD; a pair stays its character.
    Doc doc;
    // a, a lone high half, b, a lone low half, c, a valid pair, and a final lone high half.
    const char16_t text[] = {u'a', 0xD800, u'b', 0xDC00, u'c', 0xD83D, 0xDE00, 0xD800, 0};
    doc.xml.AddChildElementWithText(doc.root, u"t", text);
    doc.xml.AddAttribute(doc.root, u"a", text);
    const std::string printed = doc.Text();
    // The whole printout must be strict UTF-8.
    EXPECT_TRUE(PIsStrictUtf8(printed.c_str())) << printed;
    const std::string expected = "a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD"
                                 "c\xF0\x9F\x98\x80\xEF\xBF\xBD";
    // Each lone half becomes U+FFFD, and the pair becomes one four-byte character, in the text and
    // in the attribute.
    EXPECT_NE(printed.find("<t>" + expected + "</t>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("a=\"" + expected + "\""), std::string::npos) << printed;
    // In UTF-8 mode such bytes are refused, as any other broken sequence.
    PXmlTinyXml utf8(PXmlStringModeUtf8);
    ASSERT_TRUE(utf8.New());
    PXmlNode root = utf8.CreateRootElement("r");
    // UTF-8 mode refuses the encoded form of a surrogate, both as element text and as an attribute
    // value.
    EXPECT_EQ(utf8.SetElementTextUtf8(root, "a\xED\xA0\x80"), nullptr);
    EXPECT_EQ(utf8.AddAttribute(root, "a", "a\xED\xA0\x80"), nullptr);
}

// A character reference to something that is no character - zero, or beyond U+10FFFF (however
// many digits it has) - reads as U+FFFD like a surrogate reference: the parser would otherwise cut
// the text at the zero, or hand out bytes that are not UTF-8.
TEST(XmlPugiXml, ReferencesToNoCharacterReadAsReplacementCharacters) {
    const struct {
        const char* reference;
        const char* utf8;
    } cases[] = {
        {"&#0;", "\xEF\xBF\xBD"},
        {"&#x0;", "\xEF\xBF\xBD"},
        {"&#x00000;", "\xEF\xBF\xBD"},
        {"&#x110000;", "\xEF\xBF\xBD"},
        {"&#1114112;", "\xEF\xBF\xBD"},
        {"&#xFFFFFFFFF;", "\xEF\xBF\xBD"},
        {"&#99999999999999999999;", "\xEF\xBF\xBD"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#xD800;", "\xEF\xBF\xBD"},
        {"&#x1;", "\x01"},
        {"&#65;", "A"},
        {"&#00065;", "A"},
        {"&#x0041;", "A"},
        {"&#xe9;", "\xC3\xA9"},
        {"&#x20AC;", "\xE2\x82\xAC"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#13;", "\r"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        // Not references: kept as they stand, as before.
        {"&#X41;", "&#X41;"},
        {"&#x41", "&#x41"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#6a;", "&#6a;"},
        {"&AMP;", "&AMP;"},
        {"&ampx;", "&ampx;"},
        {"&undeclared;", "&undeclared;"},
        {"&", "&"},
    };
    // Each reference appears in an attribute and in text, once alone and twice back to back, so
    // adjacent references must also decode separately.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // For "&#65;" the document is <r a="x&#65;y">x&#65;y&#65;&#65;z</r>, and the text expected
        // is "xyAAz" with A in each reference's place.
        const std::string document = std::string("<r a=\"x") + c.reference + "y\">x" + c.reference + "y" +
                                     c.reference + c.reference + "z</r>";
        const std::string text = std::string("x") + c.utf8 + "y" + c.utf8 + c.utf8 + "z";
        PXmlPugiXml utf8(PXmlStringModeUtf8);
        // UTF-8 mode checks the bytes directly. Wide mode below must hold the same characters in
        // UTF-16.
        ASSERT_TRUE(utf8.LoadFromBytes(document.data(), document.size()));
        PXmlNode r = utf8.GetRootElement();
        EXPECT_EQ(std::string(utf8.GetElementTextUtf8(r)), text);
        EXPECT_EQ(std::string(utf8.GetAttributeValue(r, "a").Narrow()), std::string("x") + c.utf8 + "y");
        PXmlPugiXml wide(PXmlStringModeWide);
        ASSERT_TRUE(wide.LoadFromBytes(document.data(), document.size()));
        PWideString expected;
        PUtf8ToWide(text.c_str(), expected);
        // Both sides are compared as UTF-8 so that a failure prints readably.
        EXPECT_EQ(Utf8(wide.GetElementText(wide.GetRootElement()).Wide()),
                  Utf8(std::u16string(expected.GetBuffer())));
    }
    // CDATA is literal.
    PXmlPugiXml cdata(PXmlStringModeUtf8);
    // Inside CDATA neither the zero reference nor &amp; is decoded.
    const std::string document = "<r><![CDATA[a&#0;&amp;b]]></r>";
    ASSERT_TRUE(cdata.LoadFromBytes(document.data(), document.size()));
    EXPECT_STREQ(cdata.GetElementTextUtf8(cdata.GetRootElement()), "a&#0;&amp;b");
}

TEST(XmlTinyXml, NamesThatAreNotXmlNamesAreRefused) {
    // Each refused name must be refused by every call that takes a name, and the printed document
    // must stay unchanged.
    const std::u16string refused[] = {
        u"",         u"1a", u"-a", u".a", u":a", u"a b", u"a<b", u"a&b", u"a=b", u"a\"b", u"a/b", u"a\tb",
        u"\u00B7a",  // middle dot first
        u"a\u2028b", // line separator
        u"a\u3000b", // ideographic space
        u"a\u00D7b", // multiplication sign
        u"a\u037Eb", // Greek question mark
        u"\u0300a",  // combining mark first
        u"\u203Fa",  // undertie first
        u"a\u2000b", // en quad
        u"a\uFFFEb", // noncharacter
        u"a\uF8FFb", // private use
        u"a\u00A0b", // no-break space
    };
    for (const std::u16string& name : refused) {
        SCOPED_TRACE(Utf8(name));
        Doc doc;
        const std::string before = doc.Text();
        EXPECT_EQ(doc.xml.AddChildElement(doc.root, name.c_str()), nullptr);
        EXPECT_EQ(doc.xml.CreateElement(name.c_str()), nullptr);
        EXPECT_EQ(doc.xml.AddAttribute(doc.root, name.c_str(), u"v"), nullptr);
        EXPECT_EQ(doc.xml.CreateAttribute(name.c_str(), u"v"), nullptr);
        EXPECT_TRUE(doc.xml.SetElementName(doc.root, name.c_str()).IsNull());
        EXPECT_EQ(doc.Text(), before);
    }
    // Accepted names include letters beyond ASCII, a middle dot or combining mark after the first
    // character, a colon, and a character beyond the BMP.
    const std::u16string accepted[] = {
        u"a",        u"_a",           u"a:b",     u"a-b.c1",   u"\u00e9t\u00e9",
        u"a\u00B7b", u"\u4E2D\u6587", u"a\u0300", u"a\u203Fb", u"x\U0001F600"};
    for (const std::u16string& name : accepted) {
        SCOPED_TRACE(Utf8(name));
        Doc doc;
        ASSERT_NE(doc.xml.AddChildElement(doc.root, name.c_str()), nullptr);
        ASSERT_NE(doc.xml.AddAttribute(doc.root, name.c_str(), u"v"), nullptr);
        // Each accepted name must come back unchanged when pugixml reads the printout.
        PXmlPugiXml read(PXmlStringModeWide);
        ReadBack(doc.xml, read);
        EXPECT_EQ(ChildNames(read, read.GetRootElement()), std::vector<std::u16string>{name});
        EXPECT_EQ(W(read.GetAttributeValue(read.GetRootElement(), name.c_str())), u"v");
    }
}

// ---- Files, paths and containers -----------------------------------------------------------------

class XmlFiles : public ::testing::Test {
protected:
    // Every test needs the temporary directory, so a failed setup stops the test.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    // The export-like document the tests save and load.
    static void Fill(PXml& xml) {
        // Builds the same small document for each test. Check verifies it through PXml, so it
        // works with either back-end.
        ASSERT_TRUE(xml.New());
        PXmlNode root = xml.CreateRootElement(u"orvane_configuration_data");
        xml.AddAttribute(root, u"version", u"1");
        PXmlNode hud = xml.AddChildElement(root, u"hud");
        xml.AddAttribute(hud, u"revision", u"1");
        PXmlNode page = xml.AddChildElementWithText(hud, u"page_definition", u"RPM {12}\nSpeed \u00e9");
        xml.SetAttrUInt32(page, u"page_number", 1);
    }
    static void Check(PXml& xml) {
        PXmlNode root = xml.GetRootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(W(xml.GetElementName(root)), u"orvane_configuration_data");
        EXPECT_EQ(W(xml.GetAttributeValue(root, u"version")), u"1");
        PXmlNode page = xml.FindChildElement(xml.FindChildElement(root, u"hud"), u"page_definition");
        EXPECT_EQ(W(xml.GetElementText(page)), u"RPM {12}\nSpeed \u00e9");
        EXPECT_EQ(xml.GetAttrUInt32(page, u"page_number"), 1u);
    }

    testutil::TempDir dir;
};

TEST_F(XmlFiles, PlainAndContainerFilesLoadAlike) {
    PXmlTinyXml writer(PXmlStringModeWide);
    Fill(writer);
    const std::string printed = Printed(writer);
    const struct {
        int crypt;
        const char* name;
        // The byte expected at offset 64 + 5 of a container.
        int method; // chunk method byte of a container, -1 for plain
    } cases[] = {{PXmlCryptPlain, "plain.xml", -1},
                 {PXmlCryptZlib, "zlib.xml", 6},
                 {PXmlCryptEnciphered, "enc.xml", 103}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain save must equal the printed text exactly. A container has a signature at offset
        // 0 and another at 64, with its method byte 5 bytes after the second.
        ASSERT_TRUE(writer.SaveToPath(dir.Wide(c.name), c.crypt));
        const std::string bytes = testutil::ReadWhole(dir.File(c.name));
        if (c.method < 0) {
            EXPECT_EQ(bytes, printed);
        } else {
            ASSERT_GT(bytes.size(), 128u);
            EXPECT_EQ(bytes.substr(0, 4), "VKRF");
            EXPECT_EQ(bytes.substr(64, 4), "VKRC");
            EXPECT_EQ(uint8_t(bytes[64 + 5]), c.method);
        }
        PXmlTinyXml tiny(PXmlStringModeWide);
        ASSERT_TRUE(tiny.LoadFromPath(dir.Wide(c.name)));
        Check(tiny);
        // After loading any of the three forms, TinyXML must print exactly the original text.
        EXPECT_EQ(Printed(tiny), printed);
        PXmlPugiXml pugi(PXmlStringModeWide);
        ASSERT_TRUE(pugi.LoadFromPath(dir.Wide(c.name)));
        Check(pugi);

        // The same through an open file, for both back-ends.
        PFileStdio file;
        ASSERT_EQ(file.Open(dir.Wide(c.name), PFileAccessRead, PFileOpenExisting), PFileOk);
        // LoadFromFile reads from the file's position, so it is rewound before the second back-end
        // reads the same open file.
        ASSERT_TRUE(pugi.LoadFromFile(&file));
        Check(pugi);
        ASSERT_EQ(file.Seek(0, PFileSeekStart), PFileOk);
        ASSERT_TRUE(tiny.LoadFromFile(&file));
        Check(tiny);
        file.Close();

        // The native load reads only plain files.
        PXmlPugiXml native(PXmlStringModeWide);
        // The native load reads only a plain file and fails on both containers.
        EXPECT_EQ(native.LoadFileNative(dir.Wide(c.name)), c.method < 0);
    }
}

TEST_F(XmlFiles, ContainersInMemoryAndOpenFiles) {
    PXmlTinyXml writer(PXmlStringModeWide);
    Fill(writer);
    PFileMemoryBuffer memory;
    // The memory file is created empty, readable and writable.
    ASSERT_EQ(memory.Open(PWideString(), PFileAccessRead | PFileAccessWrite, PFileCreateNew), PFileOk);
    ASSERT_TRUE(writer.SaveToFile(&memory, PXmlCryptEnciphered));
    int64_t size = 0;
    ASSERT_EQ(memory.GetSize(size), PFileOk);
    // The position is rewound to 0 so that the load starts at the container's first byte.
    ASSERT_EQ(memory.Seek(0, PFileSeekStart), PFileOk);
    PXmlPugiXml pugi(PXmlStringModeWide);
    ASSERT_TRUE(pugi.LoadFromFile(&memory));
    Check(pugi);

    // TinyXML's text load goes through a memory file, so it finds the container; pugixml's does not.
    std::string bytes(reinterpret_cast<const char*>(memory.GetData()), size_t(size));
    // The copied bytes are wrapped with Attach, and TinyXML must still detect the container in
    // them.
    PXmlTinyXml tiny(PXmlStringModeWide);
    PFileMemoryBuffer view;
    ASSERT_EQ(view.Attach(bytes.data(), bytes.size()), PFileOk);
    ASSERT_TRUE(tiny.LoadFromFile(&view));
    Check(tiny);

    // A container of an unknown version is refused, not read as plain text.
    std::string v3 = bytes;
    // Byte 4 of the container is the field the test treats as its version.
    v3[4] = 3;
    PFileMemoryBuffer bad;
    ASSERT_EQ(bad.Attach(v3.data(), v3.size()), PFileOk);
    EXPECT_FALSE(tiny.LoadFromFile(&bad));
    ASSERT_TRUE(testutil::WriteWhole(dir.File("v3.xml"), v3));
    // pugixml given the same bytes by path must also refuse them.
    EXPECT_FALSE(pugi.LoadFromPath(dir.Wide("v3.xml")));

    // A corrupt container fails cleanly.
    std::string corrupt = bytes;
    // Flips bits in one byte 3 bytes past offset 128.
    corrupt[64 + 64 + 3] ^= 0x55;
    PFileMemoryBuffer damaged;
    ASSERT_EQ(damaged.Attach(corrupt.data(), corrupt.size()), PFileOk);
    EXPECT_FALSE(pugi.LoadFromFile(&damaged));
    // The failed load leaves no document.
    EXPECT_FALSE(pugi.HasDocument());
    EXPECT_FALSE(writer.SaveToFile(&memory, 3)); // unknown crypt value
}

TEST_F(XmlFiles, NativeLoadAndSaveByName) {
    PXmlTinyXml writer(PXmlStringModeWide);
    Fill(writer);
    // The file name has a character beyond ASCII, which must reach the disk as UTF-8.
    const PWideString path = dir.Wide("export \u00e9.xml");
    ASSERT_TRUE(writer.SaveFileNative(path));
    // A native save writes the printed text as it is.
    EXPECT_EQ(testutil::ReadWhole(dir.File("export \xC3\xA9.xml")), Printed(writer));
    PXmlPugiXml pugi(PXmlStringModeWide);
    ASSERT_TRUE(pugi.LoadFileNative(path));
    Check(pugi);
    PXmlTinyXml tiny(PXmlStringModeWide);
    ASSERT_TRUE(tiny.LoadFileNative(path));
    Check(tiny);
    // Loading a missing file fails and drops the document loaded before.
    EXPECT_FALSE(tiny.LoadFileNative(dir.Wide("missing.xml")));
    EXPECT_FALSE(tiny.HasDocument());

    PXmlTinyXml empty(PXmlStringModeWide);
    // With no document nothing is saved, and no file is created.
    EXPECT_FALSE(empty.SaveFileNative(dir.Wide("none.xml"))); // no document
    EXPECT_FALSE(testutil::Exists(dir.File("none.xml")));
}

TEST_F(XmlFiles, AFullDiskIsAFailure) {
    // Writes to /dev/full fail because the device reports no free space.
    if (!testutil::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    PXmlTinyXml writer(PXmlStringModeWide);
    Fill(writer);
    // Both the native save and SaveToPath must report the failed write, in plain and enciphered
    // form.
    EXPECT_FALSE(writer.SaveFileNative(u"/dev/full"));
    EXPECT_FALSE(writer.SaveToPath(u"/dev/full", PXmlCryptPlain));
    EXPECT_FALSE(writer.SaveToPath(u"/dev/full", PXmlCryptEnciphered));
    // A path inside a folder that does not exist fails before any write.
    EXPECT_FALSE(writer.SaveToPath(dir.Wide("no/such/folder.xml"), PXmlCryptPlain));
    // Into an open file: the bytes sit in the stream's buffer until the flush fails.
    PFileStdio full;
    // Opening /dev/full succeeds, so the failure can only show at the write or flush.
    ASSERT_EQ(full.Open(u"/dev/full", PFileAccessRead | PFileAccessWrite, PFileOpenExisting), PFileOk);
    EXPECT_FALSE(writer.SaveToFile(&full, PXmlCryptPlain));
    full.Close();
}

} // namespace
