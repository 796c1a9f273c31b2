// The read-only XML back-end over pugixml: the whole file is read into one block, which pugixml
// parses in place and which lives as long as the document. The encoding is decided here, before
// the parse, so that no reader of a document ever sees text altered by a wrong guess.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include <pugixml.hpp>

#include "runtime/pfile.h"
#include "runtime/pxml.h"
#include "runtime/pxml_internal.h"

namespace {

pugi::xml_node AsNode(PXmlNode handle) {
    return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(handle));
}
PXmlNode Handle(pugi::xml_node node) {
    return reinterpret_cast<PXmlNode>(node.internal_object());
}
pugi::xml_attribute AsAttribute(PXmlAttribute handle) {
    return pugi::xml_attribute(reinterpret_cast<pugi::xml_attribute_struct*>(handle));
}
PXmlAttribute Handle(pugi::xml_attribute attribute) {
    return reinterpret_cast<PXmlAttribute>(attribute.internal_object());
}

} // namespace

PXmlPugiXml::PXmlPugiXml(PXmlStringMode mode) : PXml(mode), parser_(nullptr), text_(nullptr) {}

PXmlPugiXml::~PXmlPugiXml() {
    Clear();
}

void PXmlPugiXml::Clear() {
    delete parser_;
    parser_ = nullptr;
    std::free(text_);
    text_ = nullptr;
    SetLoadProblem(PXmlLoadProblem());
}

namespace {

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool SameName(const PNarrowString& name, const char* upper) {
    const char* p = name.GetBuffer();
    while (*p && *upper && AsciiUpper(*p) == *upper) {
        ++p;
        ++upper;
    }
    return *p == 0 && *upper == 0;
}

bool OneOf(const PNarrowString& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (SameName(name, n)) return true;
    return false;
}

// The value of the encoding named in an 8-bit document's declaration ("" when there is none).
// Only the declaration at the very start counts, as XML says.
PNarrowString DeclaredEncoding(const char* text, size_t size) {
    const size_t limit = size < 4096 ? size : 4096;
    if (limit < 6 || std::strncmp(text, "<?xml", 5) != 0 || !IsXmlSpace(text[5])) return PNarrowString();
    const char* end = static_cast<const char*>(std::memchr(text, '>', limit));
    if (!end) return PNarrowString();
    for (const char* p = text + 5; p + 8 < end; ++p) {
        if (!IsXmlSpace(p[0]) || std::strncmp(p + 1, "encoding", 8) != 0) continue;
        const char* q = p + 9;
        while (q < end && IsXmlSpace(*q))
            ++q;
        if (q >= end || *q != '=') continue;
        ++q;
        while (q < end && IsXmlSpace(*q))
            ++q;
        if (q >= end || (*q != '"' && *q != '\'')) continue;
        const char quote = *q++;
        const char* close = static_cast<const char*>(std::memchr(q, quote, size_t(end - q)));
        if (!close) return PNarrowString();
        const size_t length = size_t(close - q) < 64 ? size_t(close - q) : 64;
        // Shown in a message: only the characters an encoding name may hold.
        PNarrowString name;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(q[i]);
            name.Append(c >= 0x20 && c < 0x7F ? char(c) : '?');
        }
        return name;
    }
    return PNarrowString();
}

uint32_t LineOf(const char* text, size_t offset) {
    uint32_t line = 1;
    for (size_t i = 0; i < offset; ++i)
        if (text[i] == '\n') ++line;
    return line;
}

// The first byte of an 8-bit document that is not text: a NUL, or (for UTF-8) a byte of an
// ill-formed sequence. `size` when there is none.
size_t FirstBadByte(const char* text, size_t size, bool utf8) {
    const void* nul = std::memchr(text, 0, size);
    const size_t checked = nul ? size_t(static_cast<const char*>(nul) - text) : size;
    return utf8 ? PUtf8StrictPrefix(text, checked) : checked;
}

// The first unit of a UTF-16 or UTF-32 document (after its mark) that is not text: a zero, a lone
// surrogate half, or beyond U+10FFFF (the parser would drop or mangle it). Its line, or 0 when all
// is text.
uint32_t FirstBadUnitLine(const unsigned char* data, size_t size, pugi::xml_encoding encoding) {
    const bool wide = encoding == pugi::encoding_utf32_le || encoding == pugi::encoding_utf32_be;
    const bool big = encoding == pugi::encoding_utf16_be || encoding == pugi::encoding_utf32_be;
    const size_t unit = wide ? 4 : 2;
    const auto at = [&](size_t i) -> uint32_t {
        const unsigned char* p = data + i * unit;
        uint32_t value = 0;
        for (size_t k = 0; k < unit; ++k)
            value |= uint32_t(p[big ? unit - 1 - k : k]) << (8 * k);
        return value;
    };
    const size_t count = size / unit;
    uint32_t line = 1;
    for (size_t i = 1; i < count; ++i) { // unit 0 is the mark
        const uint32_t u = at(i);
        if (u == '\n') ++line;
        if (u == 0 || u > 0x10FFFF) return line;
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (wide || u >= 0xDC00 || i + 1 >= count) return line;
            const uint32_t next = at(i + 1);
            if (next < 0xDC00 || next > 0xDFFF) return line;
            ++i;
        }
    }
    return size % unit ? line : 0;
}

// The UTF-8 form of a character (at most 4 bytes) at out; its length.
size_t PutUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

// Decodes, in place, the references of a text or attribute value that the parser was told to
// leave alone: the five named ones, "&#digits;" and "&#xhex;", the forms the parser itself reads.
// A reference to zero, a surrogate or anything beyond U+10FFFF (however many digits) reads as
// U+FFFD: the parser would cut the text at the zero, wrap the value around, or hand out bytes that
// are not UTF-8. Anything else stays as it stands. No reference is shorter than what it decodes to,
// so the text never grows.
void DecodeReferences(char* text) {
    char* w = std::strchr(text, '&');
    if (!w) return;
    const char* r = w;
    static const struct {
        const char* name;
        size_t length;
        char character;
    } kNamed[] = {{"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};
    while (*r) {
        if (*r != '&') {
            *w++ = *r++;
            continue;
        }
        bool done = false;
        for (const auto& n : kNamed) {
            if (std::strncmp(r + 1, n.name, n.length) == 0) {
                *w++ = n.character;
                r += 1 + n.length;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (r[1] == '#') {
            const bool hex = r[2] == 'x';
            const char* p = r + (hex ? 3 : 2);
            const char* digits = p;
            uint32_t value = 0;
            for (;; ++p) {
                const char lower = char(*p | ' ');
                uint32_t digit;
                if (*p >= '0' && *p <= '9')
                    digit = uint32_t(*p - '0');
                else if (hex && lower >= 'a' && lower <= 'f')
                    digit = uint32_t(lower - 'a' + 10);
                else
                    break;
                // Past U+10FFFF the value only has to stay there, not grow on and wrap.
                if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
            }
            if (p > digits && *p == ';') {
                if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
                w += PutUtf8(value, w);
                r = p + 1;
                continue;
            }
        }
        *w++ = *r++;
    }
    *w = 0;
}

// References are decoded in texts and attribute values (not in CDATA, which is literal), and each
// character reference to a surrogate reads as U+FFFD. Iterative: documents may nest deeply.
void ReplaceSurrogates(pugi::xml_node root) {
    pugi::xml_node node = root;
    while (node) {
        if (node.type() == pugi::node_pcdata) DecodeReferences(const_cast<char*>(node.value()));
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
            DecodeReferences(const_cast<char*>(a.value()));
        PXmlReplaceSurrogates(const_cast<char*>(node.name()));
        PXmlReplaceSurrogates(const_cast<char*>(node.value()));
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            PXmlReplaceSurrogates(const_cast<char*>(a.name()));
            PXmlReplaceSurrogates(const_cast<char*>(a.value()));
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling())
            node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

} // namespace

bool PXmlPugiXml::ParseOwnedBuffer(char* buffer, size_t size) {
    Clear();
    const unsigned char* b = reinterpret_cast<const unsigned char*>(buffer);
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    // A byte-order mark decides (the buffer carries zero bytes after the data, so reading four
    // bytes is safe); without one the declaration does.
    if (size >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        encoding = pugi::encoding_utf32_le;
    else if (size >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        encoding = pugi::encoding_utf32_be;
    else if (size >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        encoding = pugi::encoding_utf16_le;
    else if (size >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        encoding = pugi::encoding_utf16_be;
    if (encoding != pugi::encoding_utf8) {
        if (const uint32_t line = FirstBadUnitLine(b, size, encoding)) {
            PXmlLoadProblem problem;
            problem.kind = PXmlLoadProblemBadText;
            problem.line = line;
            problem.encoding = (encoding == pugi::encoding_utf16_le || encoding == pugi::encoding_utf16_be)
                                   ? "UTF-16"
                                   : "UTF-32";
            SetLoadProblem(problem);
            std::free(buffer);
            return false;
        }
    } else {
        const size_t bom = (size >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) ? 3 : 0;
        const PNarrowString declared = DeclaredEncoding(buffer + bom, size - bom);
        PXmlLoadProblem problem;
        bool ansi = false;
        if (declared.IsEmpty() || OneOf(declared, {"UTF-8", "UTF8"})) {
            problem.encoding = "UTF-8";
        } else if (bom == 0 && OneOf(declared, {"ISO-8859-1", "ISO8859-1", "ISO_8859-1", "LATIN1", "LATIN-1",
                                                "L1", "CP819", "IBM819", "ISO-IR-100"})) {
            problem.encoding = "ISO-8859-1";
            encoding = pugi::encoding_latin1;
        } else if (bom == 0 && OneOf(declared, {"WINDOWS-1252", "CP1252"})) {
            problem.encoding = "windows-1252";
            ansi = true;
        } else {
            problem.kind = PXmlLoadProblemUnsupported;
            problem.encoding = declared;
            SetLoadProblem(problem);
            std::free(buffer);
            return false;
        }
        const size_t bad = FirstBadByte(buffer, size, encoding == pugi::encoding_utf8 && !ansi);
        if (bad < size) {
            problem.kind = PXmlLoadProblemBadText;
            problem.line = LineOf(buffer, bad);
            SetLoadProblem(problem);
            std::free(buffer);
            return false;
        }
        if (ansi) {
            // Through the runtime's own Windows-1252 table; the parser then reads UTF-8.
            PNarrowString utf8;
            PAnsiToUtf8(buffer, utf8, int(size));
            std::free(buffer);
            size = utf8.GetLength();
            buffer = static_cast<char*>(std::malloc(size + PXmlParserPadding));
            if (!buffer) return false;
            std::memcpy(buffer, utf8.GetBuffer(), size);
            std::memset(buffer + size, 0, PXmlParserPadding);
        }
    }
    pugi::xml_document* parser = new (std::nothrow) pugi::xml_document();
    if (!parser) {
        std::free(buffer);
        return false;
    }
    // A page made only of spaces is an element's only text: it is kept, while the white space
    // between elements is still dropped. References are decoded after the parse (the parser
    // mangles those to no character).
    const pugi::xml_parse_result result = parser->load_buffer_inplace(
        buffer, size, (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_ws_pcdata_single, encoding);
    if (!result) {
        delete parser;
        std::free(buffer);
        return false;
    }
    ReplaceSurrogates(*parser);
    parser_ = parser;
    text_ = buffer;
    return true;
}

bool PXmlPugiXml::LoadFromOpenFile(PFile* file) {
    char* data = nullptr;
    size_t size = 0;
    // The zero bytes after the data end the text for pugixml as they did for the original layer.
    if (!PXmlReadRest(file, 10, &data, &size)) return false;
    return ParseOwnedBuffer(data, size);
}

bool PXmlPugiXml::LoadFromTextA(const PNarrowString& utf8) {
    Clear();
    if (utf8.IsEmpty()) return false;
    // Parsed directly (no container detection), from a copy that the document keeps.
    const size_t size = utf8.GetLength();
    char* copy = static_cast<char*>(std::malloc(size + 10));
    if (!copy) return false;
    std::memcpy(copy, utf8.GetBuffer(), size);
    std::memset(copy + size, 0, 10);
    return ParseOwnedBuffer(copy, size);
}

// Writing is not offered by this back-end.
bool PXmlPugiXml::SaveToFile(PFile*, int) {
    return false;
}
bool PXmlPugiXml::SaveToPath(const PWideString&, int) {
    return false;
}
bool PXmlPugiXml::ToText(PWideString&) {
    return false;
}
bool PXmlPugiXml::ToTextA(PNarrowString&) {
    return false;
}
bool PXmlPugiXml::SaveFileNative(PXmlText) {
    return false;
}
bool PXmlPugiXml::New() {
    Clear();
    return false;
}

PXmlNode PXmlPugiXml::GetRootElement() {
    // With the default options comments, declarations and processing instructions are not kept,
    // so the document's first child is its element.
    return parser_ ? Handle(parser_->document_element()) : nullptr;
}

PXmlNode PXmlPugiXml::CreateRootElement(PXmlText) {
    return nullptr;
}
PXmlNode PXmlPugiXml::CreateElement(PXmlText) {
    return nullptr;
}
bool PXmlPugiXml::DeleteNode(PXmlNode) {
    return false;
}
PXmlNode PXmlPugiXml::CloneNode(PXmlNode) {
    return nullptr;
}

PXmlNode PXmlPugiXml::FindChildElement(PXmlNode parent, PXmlText name) {
    pugi::xml_node node = AsNode(parent);
    if (!node) return nullptr;
    const char* utf8 = ToBackend(name);
    return utf8 ? Handle(node.child(utf8)) : nullptr;
}

PXmlNode PXmlPugiXml::FirstChildElement(PXmlNode parent) {
    pugi::xml_node node = AsNode(parent);
    return node ? Handle(node.first_child()) : nullptr;
}

PXmlNode PXmlPugiXml::NextSiblingElement(PXmlNode, PXmlNode element) {
    pugi::xml_node node = AsNode(element);
    return node ? Handle(node.next_sibling()) : nullptr;
}

PXmlText PXmlPugiXml::GetElementName(PXmlNode element) {
    pugi::xml_node node = AsNode(element);
    return node ? OrEmpty(FromBackend(node.name())) : EmptyText();
}

PXmlText PXmlPugiXml::GetElementText(PXmlNode element) {
    pugi::xml_node node = AsNode(element);
    return node ? OrEmpty(FromBackend(node.first_child().value())) : EmptyText();
}

const char* PXmlPugiXml::GetElementTextUtf8(PXmlNode element) {
    pugi::xml_node node = AsNode(element);
    return node ? node.first_child().value() : "";
}

PXmlText PXmlPugiXml::SetElementName(PXmlNode, PXmlText) {
    return PXmlText();
}
PXmlText PXmlPugiXml::SetElementText(PXmlNode, PXmlText) {
    return PXmlText();
}
PXmlNode PXmlPugiXml::AddChildElement(PXmlNode, PXmlText) {
    return nullptr;
}
PXmlNode PXmlPugiXml::AppendChild(PXmlNode, PXmlNode) {
    return nullptr;
}
const char* PXmlPugiXml::SetElementTextUtf8(PXmlNode, const char*) {
    return nullptr;
}

PXmlAttribute PXmlPugiXml::LinkAttribute(PXmlNode, PXmlAttribute) {
    return nullptr;
}
PXmlAttribute PXmlPugiXml::AddAttribute(PXmlNode, PXmlText, PXmlText) {
    return nullptr;
}
void PXmlPugiXml::RemoveAttribute(PXmlNode, PXmlText) {}

int PXmlPugiXml::GetAttributeCount(PXmlNode element) {
    pugi::xml_node node = AsNode(element);
    int count = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        ++count;
    return count;
}

PXmlAttribute PXmlPugiXml::GetAttributeAt(PXmlNode element, int index) {
    pugi::xml_node node = AsNode(element);
    if (!node || index < 0) return nullptr;
    pugi::xml_attribute a = node.first_attribute();
    for (int i = 0; a && i < index; ++i)
        a = a.next_attribute();
    return Handle(a);
}

PXmlAttribute PXmlPugiXml::FindAttribute(PXmlNode element, PXmlText name) {
    pugi::xml_node node = AsNode(element);
    if (!node) return nullptr;
    const char* utf8 = ToBackend(name);
    return utf8 ? Handle(node.attribute(utf8)) : nullptr;
}

PXmlAttribute PXmlPugiXml::CreateAttribute(PXmlText, PXmlText) {
    return nullptr;
}
bool PXmlPugiXml::DeleteAttribute(PXmlAttribute) {
    return false;
}

PXmlText PXmlPugiXml::GetAttributeName(PXmlAttribute handle) {
    pugi::xml_attribute attribute = AsAttribute(handle);
    return attribute ? OrEmpty(FromBackend(attribute.name())) : EmptyText();
}

PXmlText PXmlPugiXml::GetAttributeValueOf(PXmlAttribute handle) {
    pugi::xml_attribute attribute = AsAttribute(handle);
    return attribute ? OrEmpty(FromBackend(attribute.value())) : EmptyText();
}

const char* PXmlPugiXml::GetAttributeValueUtf8(PXmlAttribute handle) {
    pugi::xml_attribute attribute = AsAttribute(handle);
    return attribute ? attribute.value() : "";
}

PXmlText PXmlPugiXml::SetAttributeName(PXmlAttribute, PXmlText) {
    return PXmlText();
}
PXmlText PXmlPugiXml::SetAttributeValue(PXmlAttribute, PXmlText) {
    return PXmlText();
}
bool PXmlPugiXml::SetAttributeValueUtf8(PXmlAttribute, const char*) {
    return false;
}
