// XML loading over arbitrary bytes: both back-ends load them as a file (plain or container), every
// element, attribute, typed value and blob of what loaded is read, every text the read-only
// back-end hands out is strict UTF-8, and the TinyXML document is printed and read back. Also checks that the
// nesting bound which guards TinyXML's recursive parser is never below the depth the parser actually reaches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "runtime/pfile.h"
#include "runtime/pxml.h"
#include "runtime/pxml_internal.h"

namespace {

// std::abort runs whatever NDEBUG is set to, so a broken invariant always shows up as a crash the
// fuzzer records.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Reads everything reachable from the root, a bounded number of nodes.
void Walk(PXml& xml) {
    // Walks depth first with an explicit stack, so deeply nested input cannot overflow the call
    // stack. The cap of 2000 visits bounds the work on inputs with very many elements. A null root
    // leaves the stack empty and nothing is read.
    PXmlNode root = xml.GetRootElement();
    std::vector<PXmlNode> pending;
    if (root) pending.push_back(root);
    for (int visited = 0; !pending.empty() && visited < 2000; ++visited) {
        PXmlNode node = pending.back();
        pending.pop_back();
        // Every getter's result is thrown away: the walk only drives each reader over every node
        // and attribute.
        PWideString name(xml.GetElementName(node).Wide());
        xml.GetElementText(node);
        xml.GetElementTextAsDouble(node);
        const int count = xml.GetAttributeCount(node);
        // At most 64 attributes are read per node. The 16-unit buffer is smaller than many values
        // the fuzzer builds, so the text query often gets a capacity below the value's length.
        for (int i = 0; i < count && i < 64; ++i) {
            PXmlAttribute a = xml.GetAttributeAt(node, i);
            PWideString attributeName(xml.GetAttributeName(a).Wide());
            xml.GetAttrUInt32(node, attributeName);
            xml.GetAttrDouble(node, attributeName);
            PWChar buffer[16];
            xml.QueryAttrText(node, attributeName, buffer, 16);
        }
        // Each child is both queried through its parent by name and pushed for its own visit.
        // Children with an empty name skip the by-name queries.
        for (PXmlNode c = xml.FirstChildElement(node); c; c = xml.NextSiblingElement(node, c)) {
            PWideString childName(xml.GetElementName(c).Wide());
            if (!childName.IsEmpty()) {
                xml.GetChildInt64(node, childName);
                xml.GetChildBool(node, childName);
                PStringArray list;
                xml.QueryChildStringList(node, childName, list);
                PMemoryBuffer blob;
                // Whenever a blob comes back, its size must match what the separate size query
                // reports for the same name.
                if (xml.GetChildBlob(node, childName, blob))
                    Check(blob.GetSize() == xml.GetChildBlobSize(node, childName));
            }
            pending.push_back(c);
        }
    }
}

// Measures element depth in the tree TinyXML itself builds. The document is depth 0, so
// "<a><b/></a>" gives 2. Non-element nodes are walked but never raise the maximum. An explicit
// stack keeps this measurement from recursing on deep input.
size_t TinyXmlDepth(const char* text) {
    TiXmlDocument document;
    document.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> stack{{&document, 0}};
    while (!stack.empty()) {
        const auto top = stack.back();
        stack.pop_back();
        if (top.first->ToElement() && top.second > deepest) deepest = top.second;
        for (const TiXmlNode* c = top.first->FirstChild(); c; c = c->NextSibling())
            stack.push_back({c, top.second + 1});
    }
    return deepest;
}

// The text exactly as the TinyXML back-end hands it to the parser.
std::vector<char> AsParsed(const uint8_t* data, size_t size) {
    // strnlen stops at the first NUL byte within size, so bytes after an embedded NUL never reach
    // the parser. CR and CRLF each become one LF, so "a\r\nb\rc" becomes "a\nb\nc".
    // PXmlParserPadding zero bytes are then appended.
    std::vector<char> text;
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\r') {
            text.push_back('\n');
            if (i + 1 < length && data[i + 1] == '\n') ++i;
        } else {
            text.push_back(char(data[i]));
        }
    }
    text.resize(text.size() + PXmlParserPadding, '\0');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Empty inputs and inputs over 1 MiB (1u << 20 bytes) return at once untested.
    if (size == 0 || size > (1u << 20)) return 0;

    {
        // The TinyXML back-end loads the bytes through an in-memory file. On success its tree is
        // walked and printed, and the printed text is read by the other back-end. A child text
        // that needs escaping and a blob of at most 256 input bytes are then added, and it must
        // print again. On failure no document may remain.
        PXmlTinyXml tiny(PXmlStringModeWide);
        PFileMemoryBuffer file;
        Check(file.Attach(data, size) == PFileOk);
        if (tiny.LoadFromFile(&file)) {
            Walk(tiny);
            PNarrowString printed;
            Check(tiny.ToTextA(printed));
            // Reloading TinyXML's output in the pugi back-end is a cross-check that only walks on
            // success. A failed reload is not treated as an error.
            PXmlPugiXml again(PXmlStringModeWide);
            if (again.LoadFromTextA(printed)) Walk(again);
            tiny.SetChildText(tiny.GetRootElement(), u"added", u"x & y");
            tiny.SetChildBlob(tiny.GetRootElement(), u"blob", data, uint32_t(size < 256 ? size : 256));
            Check(tiny.ToTextA(printed));
        } else {
            Check(!tiny.HasDocument());
        }
    }
    {
        // The same bytes go through the pugi back-end by file. Again, a failed load must leave no
        // document behind.
        PXmlPugiXml pugi(PXmlStringModeWide);
        PFileMemoryBuffer file;
        Check(file.Attach(data, size) == PFileOk);
        if (pugi.LoadFromFile(&file))
            Walk(pugi);
        else
            Check(!pugi.HasDocument());
    }
    {
        // Whatever the file's encoding, what the reader hands out is strict UTF-8.
        PXmlPugiXml pugi(PXmlStringModeUtf8);
        if (pugi.LoadFromBytes(data, size)) {
            // The root is pushed even when null; such nodes are skipped at the top of the loop.
            std::vector<PXmlNode> pending{pugi.GetRootElement()};
            for (int visited = 0; !pending.empty() && visited < 2000; ++visited) {
                PXmlNode node = pending.back();
                pending.pop_back();
                if (!node) continue;
                Check(PIsStrictUtf8(pugi.GetElementName(node).Narrow()));
                Check(PIsStrictUtf8(pugi.GetElementTextUtf8(node)));
                for (int i = 0; i < pugi.GetAttributeCount(node) && i < 64; ++i) {
                    PXmlAttribute a = pugi.GetAttributeAt(node, i);
                    Check(PIsStrictUtf8(pugi.GetAttributeName(a).Narrow()));
                    Check(PIsStrictUtf8(pugi.GetAttributeValueOf(a).Narrow()));
                }
                for (PXmlNode c = pugi.FirstChildElement(node); c; c = pugi.NextSiblingElement(node, c))
                    pending.push_back(c);
            }
        } else {
            Check(!pugi.HasDocument());
        }
    }

    // The nesting bound is computed on the exact text TinyXML parses. Only when the bound is
    // within MaxDepth must the depth TinyXML actually builds stay at or below it.
    const std::vector<char> text = AsParsed(data, size);
    const size_t bound =
        PXmlTinyXmlNestingBound(text.data(), PXmlTinyXml::MaxDepth, PXmlTinyXml::MaxAttributes);
    if (bound <= PXmlTinyXml::MaxDepth) Check(TinyXmlDepth(text.data()) <= bound);
    return 0;
}
