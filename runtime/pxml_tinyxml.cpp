// The read-write XML back-end over TinyXML 2.6 (Debian's build, which defines TIXML_USE_STL in its
// header). TinyXML loads from and saves to C streams: a document is parsed from a memory stream
// over the bytes we read through the runtime's files, and printed into a memory stream whose bytes
// we write back through them, so TinyXML's own parser and printer do the work.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "runtime/pfile.h"
#include "runtime/pfilecrypto.h"
#include "runtime/pxml.h"
#include "runtime/pxml_internal.h"

namespace {

TiXmlNode* AsNode(PXmlNode handle) {
    // Handles are the TinyXML pointers themselves, cast both ways with no check, so a handle stays
    // usable exactly as long as the node it points at exists.
    return reinterpret_cast<TiXmlNode*>(handle);
}
PXmlNode Handle(TiXmlNode* node) {
    return reinterpret_cast<PXmlNode>(node);
}
TiXmlElement* AsElement(PXmlNode handle) {
    TiXmlNode* node = AsNode(handle);
    // A null handle, or a node that is not an element (text, comment, declaration), gives null,
    // and each element method below treats that as failure.
    return node ? node->ToElement() : nullptr;
}
TiXmlAttribute* AsAttribute(PXmlAttribute handle) {
    return reinterpret_cast<TiXmlAttribute*>(handle);
}
PXmlAttribute Handle(TiXmlAttribute* attribute) {
    return reinterpret_cast<PXmlAttribute>(attribute);
}

// XML 1.0 (fifth edition) name characters.
bool NameStartChar(uint32_t c) {
    // Takes a code point, not a byte, because ValidName joins surrogate pairs before calling. The
    // colon is absent here, so no name can begin with one.
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool NameChar(uint32_t c) {
    // Adds the characters allowed after the first: colon, hyphen, period, digits, the middle dot
    // and two combining ranges.
    return NameStartChar(c) || c == ':' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// A name every XML reader accepts: an XML 1.0 Name. A colon may not come first (TinyXML cannot
// read such a name back, and namespaces give it a meaning).
bool ValidName(const char* utf8) {
    // Null, empty or ill-formed UTF-8 fails before any conversion.
    if (!utf8 || !*utf8 || !PIsStrictUtf8(utf8)) return false;
    PWideString wide;
    // The wide form is walked in 16-bit units, which is why surrogate pairs are joined below.
    PUtf8ToWide(utf8, wide);
    const PWChar* p = wide.GetBuffer();
    for (size_t i = 0; p[i]; ++i) {
        // first is taken before a pair can advance i, so a pair at the start is tested against
        // NameStartChar.
        const bool first = i == 0;
        uint32_t c = p[i];
        // A high surrogate followed by a low one forms one code point: 0xD800 then 0xDC00 gives
        // 0x10000, and i skips the low unit. An unpaired surrogate fails both tests, because no
        // name range covers 0xD800 to 0xDFFF.
        if (c >= 0xD800 && c <= 0xDBFF && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[i + 1]) - 0xDC00);
            ++i;
        }
        if (first ? !NameStartChar(c) : !NameChar(c)) return false;
    }
    return true;
}

bool ValidText(const char* utf8) {
    // Only strict UTF-8 is required, so empty text passes and null does not.
    return utf8 && PIsStrictUtf8(utf8);
}

TiXmlText* FirstTextChild(TiXmlElement* element) {
    // Returns the first text node among the direct children, passing over elements and comments
    // before it. Later text nodes are ignored, so mixed content yields only its first run.
    for (TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (TiXmlText* text = child->ToText()) return text;
    }
    return nullptr;
}

TiXmlAttribute* AttributeNamed(TiXmlElement* element, const char* name) {
    // A linear search by exact byte comparison, returning the first match.
    for (TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (std::strcmp(a->Name(), name) == 0) return a;
    }
    return nullptr;
}

void EnsureWhiteSpaceKept() {
    // A process-wide switch of TinyXML; page texts keep their runs of spaces.
    static std::once_flag once;
    // call_once makes the switch happen a single time, even when several objects are built on
    // different threads at once. It runs before the constructor returns, so it is in force for
    // every later parse.
    std::call_once(once, [] { TiXmlBase::SetCondenseWhiteSpace(false); });
}

bool WriteAll(PFile* file, const char* data, size_t size) {
    while (size > 0) {
        // The count passed to Write is 32 bits wide, so the data goes out in pieces of at most
        // 0x40000000 bytes. For example, 0x50000000 bytes are written as 0x40000000, then
        // 0x10000000.
        const uint32_t piece = size > 0x40000000u ? 0x40000000u : uint32_t(size);
        uint32_t written = 0;
        // A failed call or a short write stops at once with false, and any bytes already written
        // stay in the file.
        if (file->Write(data, piece, written) != PFileOk || written != piece) return false;
        data += piece;
        size -= piece;
    }
    return true;
}

} // namespace

// ---- The nesting bound ---------------------------------------------------------------------------
// TinyXML's parser recurses once per element level, and so do its printer and its destructor. The
// scan below follows the parser step by step (the same byte classes, the same rules for names,
// attribute values, character references, comments, CDATA and other markup) without recursing,
// and reports how deep the parse would go. Where it sees the parser stop with an error it falls
// back to the crude bound (every "<" that could start an element), which can only be larger.
namespace {

typedef const unsigned char* Pos;

// White space is whatever isspace accepts, plus LF and CR named explicitly.
bool TxWhite(unsigned char c) {
    return std::isspace(c) || c == '\n' || c == '\r';
}
bool TxAlpha(unsigned char c) {
    // Every byte from 127 up counts as a letter, so multibyte UTF-8 names pass; below that,
    // isalpha decides.
    return c < 127 ? std::isalpha(c) != 0 : true;
}
bool TxAlnum(unsigned char c) {
    return c < 127 ? std::isalnum(c) != 0 : true;
}
bool TxNameChar(unsigned char c) {
    // Name bytes after the first are letters, digits and the four marks _ - . :, and bytes from
    // 127 up count here as well.
    return TxAlnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}
int TxLower(unsigned char byte) {
    // Only EqualNoCase uses this, to compare text against ASCII tags.
    const int v = static_cast<signed char>(byte);
    return v < 128 ? std::tolower(v) : v;
}
size_t TxCharLength(unsigned char c) {
    // Gives the length a UTF-8 lead byte announces: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
    // Continuation bytes, 0xC0, 0xC1 and anything from 0xF5 up count as single bytes.
    if (c < 0xC2) return 1;
    if (c < 0xE0) return 2;
    if (c < 0xF0) return 3;
    if (c < 0xF5) return 4;
    return 1;
}

bool Equal(Pos p, const char* tag) {
    // A prefix test. It is true when tag runs out first, and false when the text ends or differs
    // before that, so a short text never matches a longer tag.
    while (*p && *tag && *p == static_cast<unsigned char>(*tag)) {
        ++p;
        ++tag;
    }
    return *tag == 0;
}
bool EqualNoCase(Pos p, const char* tag) {
    while (*p && *tag && TxLower(*p) == TxLower(static_cast<unsigned char>(*tag))) {
        ++p;
        ++tag;
    }
    return *tag == 0;
}

Pos SkipWhite(Pos p) {
    // A null position or the end of the text gives null, which callers take as the end of input.
    if (!p || !*p) return nullptr;
    while (*p) {
        // Three-byte sequences led by 0xEF with these following bytes are skipped like white
        // space, wherever they appear between tokens.
        if (p[0] == 0xEF &&
            ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)))) {
            p += 3;
            continue;
        }
        if (!TxWhite(*p)) break;
        ++p;
    }
    return p;
}

bool HexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One character of text: a UTF-8 sequence (by its lead byte alone), an entity or a byte.
Pos StepChar(Pos p) {
    // A multibyte character is stepped over by the length its lead byte claims, without looking at
    // the bytes that follow.
    const size_t length = TxCharLength(*p);
    if (length != 1) return p + length;
    if (*p != '&') return p + 1;
    // A character reference. The hex form needs a lowercase 'x' at p[2]; any other byte there
    // takes the decimal path.
    if (p[1] == '#' && p[2]) {
        const char* q;
        if (p[2] == 'x') {
            if (!p[3]) return nullptr;
            q = std::strchr(reinterpret_cast<const char*>(p + 3), ';');
            if (!q) return nullptr;
            // Walks back from just before the ';' to the 'x', so every byte between must be a hex
            // digit: for "&#x4A;" it checks 'A' and '4' and returns the position after ';'. A
            // missing ';' or a stray byte gives null, which callers treat as a parse error.
            for (const char* r = q - 1; *r != 'x'; --r) {
                if (!HexDigit(static_cast<unsigned char>(*r))) return nullptr;
            }
        } else {
            q = std::strchr(reinterpret_cast<const char*>(p + 2), ';');
            if (!q) return nullptr;
            for (const char* r = q - 1; *r != '#'; --r) {
                // The same backward walk, to the '#', for a decimal reference such as "&#65;",
                // accepting digits only.
                if (*r < '0' || *r > '9') return nullptr;
            }
        }
        return reinterpret_cast<Pos>(q) + 1;
    }
    static const char* const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* entity : entities) {
        const size_t n = std::strlen(entity);
        // The five predefined entities are stepped over whole. Any other '&' counts as one byte of
        // text, so "&nbsp;" reads as plain text and never fails here.
        if (std::strncmp(entity, reinterpret_cast<const char*>(p), n) == 0) return p + n;
    }
    return p + 1;
}

Pos SkipAttribute(Pos p) {
    p = SkipWhite(p);
    if (!p || !*p) return nullptr;
    // An attribute name must begin with a letter (any byte from 127 up counts) or '_'. Anything
    // else, such as a digit, is a parse error.
    if (!(TxAlpha(*p) || *p == '_')) return nullptr;
    while (*p && TxNameChar(*p))
        ++p;
    // Reaching the end of the text inside the name is an error.
    if (!*p) return nullptr;
    p = SkipWhite(p);
    if (!p || !*p || *p != '=') return nullptr;
    p = SkipWhite(p + 1);
    if (!p || !*p) return nullptr;
    // A quoted value runs to the matching quote, stepped by character so that entities and
    // references inside are checked. The other quote sign may appear inside freely.
    if (*p == '\'' || *p == '"') {
        const unsigned char quote = *p++;
        while (*p && *p != quote) {
            p = StepChar(p);
            if (!p) return nullptr;
        }
        return p + 1;
    }
    // An unquoted value ends at white space, '/' or '>', and a quote inside it is an error.
    while (*p && !TxWhite(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        ++p;
    }
    return p;
}

enum class Kind { None, Declaration, Comment, CData, Unknown, Element };

Kind Identify(Pos p) {
    p = SkipWhite(p);
    if (!p || !*p || *p != '<') return Kind::None;
    // Only the XML declaration matches regardless of case; every other markup opening must match
    // exactly.
    if (EqualNoCase(p, "<?xml")) return Kind::Declaration;
    if (Equal(p, "<!--")) return Kind::Comment;
    if (Equal(p, "<![CDATA[")) return Kind::CData;
    if (Equal(p, "<!")) return Kind::Unknown;
    // After "<", a letter or '_' starts an element. "</", a "<?" that is not a declaration, and
    // "<" before a digit all come out Unknown.
    if (TxAlpha(p[1]) || p[1] == '_') return Kind::Element;
    return Kind::Unknown;
}

// Nodes other than elements; null where the parser fails.
Pos SkipOther(Kind kind, Pos p) {
    switch (kind) {
        case Kind::Declaration:
            p = SkipWhite(p);
            if (!p || !*p || !EqualNoCase(p, "<?xml")) return nullptr;
            p += 5;
            // Reads up to the first '>'. version, encoding and standalone are read as attributes,
            // so a bad value in one is a parse error; any other word is skipped up to the next
            // white space or '>'. Reaching the end of the text is an error.
            while (p && *p) {
                if (*p == '>') return p + 1;
                p = SkipWhite(p);
                if (!p || !*p) return nullptr;
                if (EqualNoCase(p, "version") || EqualNoCase(p, "encoding") || EqualNoCase(p, "standalone")) {
                    p = SkipAttribute(p);
                } else {
                    while (*p && *p != '>' && !TxWhite(*p))
                        ++p;
                }
            }
            return nullptr;
        case Kind::Comment:
            // A comment runs to the first "-->", and nothing inside it is checked.
            p = SkipWhite(p) + 4;
            while (*p && !Equal(p, "-->"))
                ++p;
            return p + 3;
        case Kind::CData:
            // CDATA skips its nine-byte opening "<![CDATA[" and runs to the first "]]>".
            p += 9;
            while (*p && !Equal(p, "]]>"))
                ++p;
            return p + 3;
        case Kind::Unknown:
            p = SkipWhite(p);
            if (!p || !*p || *p != '<') return nullptr;
            ++p;
            // Other markup ends at its first '>', or at the end of the text without an error.
            while (*p && *p != '>')
                ++p;
            return *p == '>' ? p + 1 : p;
        case Kind::None:
        case Kind::Element:
            break;
    }
    return nullptr;
}

// Text up to the next "<" (white space kept), as the parser reads it.
Pos SkipText(Pos p) {
    // Stops at the first '<' or at the end of the text. A null from StepChar (a bad reference)
    // passes through as failure.
    while (p && *p && *p != '<')
        p = StepChar(p);
    return p;
}

// Walks the text once and keeps the open element names on an explicit stack instead of recursing.
// deepest_ grows to the largest stack size seen, and stopped_ ends the top-level loop after Fail
// or TooDeep.
class NestingScan {
public:
    // limit is the depth past which the scan stops early; attributeLimit is the number of
    // attributes in one start tag past which it stops the same way.
    NestingScan(Pos text, size_t limit, size_t attributeLimit)
        : text_(text), limit_(limit), attributeLimit_(attributeLimit), deepest_(0), stopped_(false) {}

    size_t Run() {
        Pos p = SkipWhite(text_);
        // Reads top-level nodes one after another. The loop ends at the end of the text, at a null
        // position, after a stop, or at the first byte that opens no markup, since Identify then
        // answers None.
        while (p && *p && !stopped_) {
            const Kind kind = Identify(p);
            if (kind == Kind::None) break;
            p = kind == Kind::Element ? Element(p) : SkipOther(kind, p);
            p = SkipWhite(p);
        }
        return deepest_;
    }

private:
    struct Open {
        // name points into the scanned text, so the end tag can be compared byte by byte without
        // copying.
        Pos name;
        size_t length;
    };

    // The parser gave up here: nothing deeper can follow, but in case this scan and the parser
    // disagree, answer the crude bound.
    Pos Fail() {
        size_t starts = 0;
        // Counts each "<" followed by a letter or '_' from the very start of the text, and stops
        // once the count passes limit_. For limit_ 3 and ten such bytes it stops at 4, which is
        // enough for the caller to reject. The bound never lowers deepest_.
        for (Pos p = text_; *p && starts <= limit_; ++p) {
            if (*p == '<' && (TxAlpha(p[1]) || p[1] == '_')) ++starts;
        }
        if (starts > deepest_) deepest_ = starts;
        stopped_ = true;
        return nullptr;
    }
    Pos TooDeep() {
        // Reports one above the limit, so a caller comparing the result with the limit rejects the
        // text. Too many attributes are reported the same way.
        deepest_ = limit_ + 1;
        stopped_ = true;
        return nullptr;
    }

    // An element with everything inside it; the position after it, or null.
    Pos Element(Pos p) {
        // One call covers a top-level element and all its descendants. open holds the chain from
        // that element down to the innermost one still open.
        std::vector<Open> open;
        bool startTag = true;
        for (;;) {
            if (startTag) {
                p = SkipWhite(p);
                if (!p || !*p || *p != '<') return Fail();
                // White space is allowed between '<' and the name.
                p = SkipWhite(p + 1);
                if (!p || !*p || !(TxAlpha(*p) || *p == '_')) return Fail();
                const Pos name = p;
                while (*p && TxNameChar(*p))
                    ++p;
                // A name that runs to the end of the text is an error.
                if (!*p) return Fail();
                const size_t length = size_t(p - name);
                bool empty = false;
                size_t attributes = 0;
                for (;;) {
                    p = SkipWhite(p);
                    if (!p || !*p) return Fail();
                    if (*p == '/') {
                        // A '/' must be followed directly by '>'; otherwise the tag is malformed.
                        if (p[1] != '>') return Fail();
                        p += 2;
                        empty = true;
                        break;
                    }
                    if (*p == '>') {
                        ++p;
                        break;
                    }
                    // The count is checked before each attribute is read, so a start tag with
                    // attributeLimit_ + 1 attributes stops the scan as if too deep.
                    if (++attributes > attributeLimit_) return TooDeep();
                    p = SkipAttribute(p);
                    if (!p || !*p) return Fail();
                }
                if (!empty) {
                    // An element with content opens a level. Depth is the stack size, so the
                    // outermost element is depth 1.
                    open.push_back(Open{name, length});
                    if (open.size() > deepest_) deepest_ = open.size();
                    if (deepest_ > limit_) return TooDeep();
                } else if (open.empty()) {
                    // A lone empty top-level element such as "<a/>" is depth 1 and needs no
                    // content scan.
                    if (deepest_ == 0) deepest_ = 1;
                    return p;
                } else if (open.size() + 1 > deepest_) {
                    deepest_ = open.size() + 1;
                    if (deepest_ > limit_) return TooDeep();
                }
            }
            // The content of the innermost open element, up to its end tag or a child element.
            startTag = false;
            // withWhite keeps the position before the white space, so text is stepped over from
            // where it really begins, white space included.
            Pos withWhite = p;
            p = SkipWhite(p);
            while (p && *p) {
                if (*p != '<') {
                    // A bad reference in the text yields null, which ends the loop and then fails.
                    p = SkipText(withWhite);
                } else if (Equal(p, "</")) {
                    break;
                } else {
                    const Kind kind = Identify(p);
                    // A child element leaves this loop, and the outer loop reads its start tag
                    // next. Comments, CDATA, declarations and unknown markup are skipped in place.
                    if (kind == Kind::Element) {
                        startTag = true;
                        break;
                    }
                    p = SkipOther(kind, p);
                }
                withWhite = p;
                p = SkipWhite(p);
            }
            if (startTag) continue;
            // Running out of text before the end tag, or a failed skip, means the parser would
            // stop with an error.
            if (!p || !*p) return Fail();
            const Open& inner = open.back();
            if (p[0] != '<' || p[1] != '/') return Fail();
            size_t i = 0;
            // The end tag must repeat the innermost name byte for byte and close with '>' at once.
            // "</a>" closes a, while "</a >" or "</b>" fail.
            while (i < inner.length && p[2 + i] == inner.name[i])
                ++i;
            if (i != inner.length || p[2 + i] != '>') return Fail();
            // Skips "</", the name and ">", which is length + 3 bytes.
            p += inner.length + 3;
            open.pop_back();
            // When the outermost element closes, the position after it goes back to Run for the
            // next top-level node.
            if (open.empty()) return p;
        }
    }

    Pos text_;
    size_t limit_;
    size_t attributeLimit_;
    size_t deepest_;
    bool stopped_;
};

} // namespace

size_t PXmlTinyXmlNestingBound(const char* text, size_t limit, size_t attributeLimit) {
    // Null text gives depth 0.
    if (!text) return 0;
    return NestingScan(reinterpret_cast<Pos>(text), limit, attributeLimit).Run();
}

// ---- PXmlTinyXml -----------------------------------------------------------------------------------

PXmlTinyXml::PXmlTinyXml(PXmlStringMode mode) : PXml(mode), document_(nullptr) {
    // Sets TinyXML's white-space switch before this object can parse anything.
    EnsureWhiteSpaceKept();
}

PXmlTinyXml::~PXmlTinyXml() {
    // Frees the document and every node or attribute still held unlinked.
    Clear();
}

void PXmlTinyXml::Clear() {
    // Deleting the document frees every node linked into it. Nodes and attributes that were
    // created or cloned but never linked are owned here separately and freed next.
    delete document_;
    document_ = nullptr;
    for (void* node : unlinkedNodes_)
        delete static_cast<TiXmlNode*>(node);
    unlinkedNodes_.clear();
    for (void* attribute : unlinkedAttributes_)
        delete static_cast<TiXmlAttribute*>(attribute);
    unlinkedAttributes_.clear();
}

bool PXmlTinyXml::New() {
    Clear();
    try {
        // The document is held by unique_ptr until it is complete, so an exception while building
        // it frees it and leaves document_ null from the Clear above.
        std::unique_ptr<TiXmlDocument> document(new TiXmlDocument());
        // A fresh document holds only the declaration (version 1.0, encoding UTF-8, standalone no)
        // and no root element.
        document->LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "no"));
        document_ = document.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool PXmlTinyXml::LoadBytes(const char* data, size_t size) {
    // Clearing first means any failure below leaves no document loaded.
    Clear();
    try {
        // TinyXML reads up to the first zero byte and turns CR LF and lone CR into LF. Both are done
        // here already, so the scanned text is exactly the text it parses; the zero bytes after it
        // keep its look-ahead inside the block.
        const size_t length = strnlen(data, size);
        // Empty input, or input that starts with a zero byte, is rejected.
        if (length == 0) return false;
        std::vector<char> text;
        text.reserve(length + PXmlParserPadding);
        for (size_t i = 0; i < length; ++i) {
            // Line ends are normalised here, so "a\r\nb\rc" becomes "a\nb\nc".
            if (data[i] == '\r') {
                text.push_back('\n');
                if (i + 1 < length && data[i + 1] == '\n') ++i;
            } else {
                text.push_back(data[i]);
            }
        }
        text.resize(text.size() + PXmlParserPadding, '\0');
        // The depth scan runs on the same bytes TinyXML will read. A depth above MaxDepth, or more
        // than MaxAttributes attributes in one tag, rejects the text before TinyXML recurses into
        // it.
        if (PXmlTinyXmlNestingBound(text.data(), MaxDepth, MaxAttributes) > MaxDepth) return false;

        // The memory stream reads the normalised text plus its zero padding. The vector must
        // outlive the stream, which is closed below while text is still in scope.
        FILE* stream = fmemopen(text.data(), text.size(), "rb");
        if (!stream) return false;
        std::unique_ptr<TiXmlDocument> document;
        bool ok = false;
        try {
            document.reset(new TiXmlDocument());
            // The encoding is given to TinyXML as UTF-8 explicitly.
            ok = document->LoadFile(stream, TIXML_ENCODING_UTF8);
        } catch (...) {
            ok = false;
        }
        // The stream is closed on every path before ok is checked.
        std::fclose(stream);
        if (!ok) return false;
        // document_ is set only after a successful parse.
        document_ = document.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool PXmlTinyXml::LoadFromOpenFile(PFile* file) {
    char* data = nullptr;
    size_t size = 0;
    // The rest of the file arrives in one block, released with free whatever LoadBytes returns.
    if (!PXmlReadRest(file, 1, &data, &size)) return false;
    const bool ok = LoadBytes(data, size);
    std::free(data);
    return ok;
}

bool PXmlTinyXml::LoadFromTextA(const PNarrowString& utf8) {
    Clear();
    // An empty string fails at once and leaves no document, since Clear has already run.
    if (utf8.IsEmpty()) return false;
    // Through a memory file, so that a container held in memory is read too.
    PFileMemoryBuffer memory;
    if (memory.Attach(utf8.GetBuffer(), utf8.GetLength()) != PFileOk) return false;
    // memory lives in this stack frame, so it is used only within this call.
    return LoadFromFile(&memory);
}

bool PXmlTinyXml::Print(PNarrowString& out) {
    if (!document_) return false;
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream grows buffer as TinyXML prints; buffer and size are final only after fflush
    // or fclose.
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return false;
    bool ok = false;
    try {
        ok = document_->SaveFile(stream);
    } catch (...) {
        ok = false;
    }
    // A printing failure, a flush failure or a stream error each make the result false, and fclose
    // must also succeed.
    ok = std::fflush(stream) == 0 && !std::ferror(stream) && ok;
    ok = std::fclose(stream) == 0 && ok;
    // out is left unchanged on failure, and the buffer is freed on every path.
    if (ok) out = PNarrowString(buffer, size);
    std::free(buffer);
    return ok;
}

bool PXmlTinyXml::ToTextA(PNarrowString& out) {
    return Print(out);
}

bool PXmlTinyXml::ToText(PWideString& out) {
    PNarrowString printed;
    if (!Print(printed)) return false;
    // A failed print leaves out unchanged; a successful one is converted from UTF-8 to wide text.
    PUtf8ToWide(printed.GetBuffer(), out);
    return true;
}

bool PXmlTinyXml::WriteTo(PFile* file, int crypt) {
    PCodecMethod method;
    // An unknown mode fails before anything is printed or written.
    switch (crypt) {
        case PXmlCryptPlain:
            method = PCodecCopy;
            break;
        case PXmlCryptZlib:
            method = PCodecZlib;
            break;
        case PXmlCryptEnciphered:
            method = PCodecZlibXorAIdea;
            break;
        default:
            return false;
    }
    PNarrowString printed;
    // Nothing is written when the file is null or closed, or when there is no document to print.
    if (!file || !file->IsOpen() || !Print(printed)) return false;
    if (crypt == PXmlCryptPlain) {
        // Plain output goes straight to the file, which is then flushed.
        return WriteAll(file, printed.GetBuffer(), printed.GetLength()) && file->Flush() == PFileOk;
    }
    PFileCrypto container;
    // Other modes write through a PFileCrypto attached to the file with the chosen codec.
    if (container.Attach(file, false, false, method) != PFileOk) return false;
    bool ok = WriteAll(&container, printed.GetBuffer(), printed.GetLength());
    // The container is closed even when writing failed, and its result counts. The file itself is
    // flushed only when everything before it succeeded.
    ok = container.Close() == PFileOk && ok;
    return ok && file->Flush() == PFileOk;
}

bool PXmlTinyXml::SaveToFile(PFile* file, int crypt) {
    return WriteTo(file, crypt);
}

bool PXmlTinyXml::SaveToPath(const PWideString& path, int crypt) {
    // The document and the mode are checked before the path is opened for writing, so a rejected
    // call never opens it.
    if (!document_ || crypt < PXmlCryptPlain || crypt > PXmlCryptEnciphered) return false;
    PFileStdio file;
    if (file.Open(path, PFileAccessWrite, PFileCreateAlways) != PFileOk) return false;
    bool ok = WriteTo(&file, crypt);
    // The file is closed whatever WriteTo returned, and both must succeed.
    ok = file.Close() == PFileOk && ok;
    return ok;
}

bool PXmlTinyXml::SaveFileNative(PXmlText path) {
    if (!document_) return false;
    // The path is converted to UTF-8 and then to wide text for SaveToPath. A null or empty path
    // fails, and the output is always plain.
    const char* name = ToBackend(path);
    if (!name || !*name) return false;
    return SaveToPath(PUtf8ToWideString(name), PXmlCryptPlain);
}

// ---- Elements ------------------------------------------------------------------------------------

PXmlNode PXmlTinyXml::GetRootElement() {
    // RootElement is the document's first element child. With no document the result is null.
    return document_ ? Handle(document_->RootElement()) : nullptr;
}

PXmlNode PXmlTinyXml::CreateRootElement(PXmlText name) {
    if (!document_) return nullptr;
    // An existing root is returned as it is and name is ignored, so at most one root is ever
    // created.
    if (TiXmlElement* root = document_->RootElement()) return Handle(root);
    const char* utf8 = ToBackend(name);
    if (!ValidName(utf8)) return nullptr;
    try {
        // The new root is linked after the existing children, so after New it follows the
        // declaration.
        document_->LinkEndChild(new TiXmlElement(utf8));
    } catch (...) {
        return nullptr;
    }
    return Handle(document_->RootElement());
}

PXmlNode PXmlTinyXml::CreateElement(PXmlText name) {
    const char* utf8 = ToBackend(name);
    if (!ValidName(utf8)) return nullptr;
    try {
        std::unique_ptr<TiXmlNode> element(new TiXmlElement(utf8));
        // The element is recorded as unlinked before unique_ptr lets go, so Clear frees it if it
        // is never appended. If recording throws, unique_ptr frees it instead.
        unlinkedNodes_.insert(element.get());
        return Handle(element.release());
    } catch (...) {
        return nullptr;
    }
}

bool PXmlTinyXml::DeleteNode(PXmlNode handle) {
    TiXmlNode* node = AsNode(handle);
    if (!node) return false;
    // A node still unlinked is deleted directly. Otherwise it is detached through its parent; a
    // node without a parent, such as the document, is refused.
    if (unlinkedNodes_.erase(node)) {
        delete node;
        return true;
    }
    TiXmlNode* parent = node->Parent();
    return parent && parent->RemoveChild(node);
}

PXmlNode PXmlTinyXml::CloneNode(PXmlNode handle) {
    TiXmlNode* node = AsNode(handle);
    // The document itself cannot be cloned. Any other node is copied by TinyXML's Clone, and the
    // copy is held unlinked and owned here, like a new element.
    if (!node || node->ToDocument()) return nullptr;
    try {
        std::unique_ptr<TiXmlNode> copy(node->Clone());
        if (!copy) return nullptr;
        unlinkedNodes_.insert(copy.get());
        return Handle(copy.release());
    } catch (...) {
        return nullptr;
    }
}

PXmlNode PXmlTinyXml::FindChildElement(PXmlNode parent, PXmlText name) {
    TiXmlNode* node = AsNode(parent);
    if (!node) return nullptr;
    const char* utf8 = ToBackend(name);
    if (!utf8) return nullptr;
    // Every direct child is compared by Value, which for text and comment nodes is their content.
    // The first child that matches decides: if it is not an element, the result is null.
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (std::strcmp(child->Value(), utf8) == 0) return Handle(child->ToElement());
    }
    return nullptr;
}

PXmlNode PXmlTinyXml::FirstChildElement(PXmlNode parent) {
    TiXmlNode* node = AsNode(parent);
    TiXmlNode* first = node ? node->FirstChild() : nullptr;
    // Only the very first child is looked at. If it is text or a comment, the result is null even
    // when elements follow.
    return first && first->ToElement() ? Handle(first) : nullptr;
}

PXmlNode PXmlTinyXml::NextSiblingElement(PXmlNode, PXmlNode element) {
    TiXmlNode* node = AsNode(element);
    // The parent argument is unused. Siblings that are text or comments are passed over to reach
    // the next element.
    return node ? Handle(node->NextSiblingElement()) : nullptr;
}

PXmlText PXmlTinyXml::GetElementName(PXmlNode handle) {
    TiXmlElement* element = AsElement(handle);
    // A null handle or a non-element gives the empty text.
    return element ? OrEmpty(FromBackend(element->Value())) : EmptyText();
}

PXmlText PXmlTinyXml::GetElementText(PXmlNode handle) {
    TiXmlElement* element = AsElement(handle);
    TiXmlText* text = element ? FirstTextChild(element) : nullptr;
    // Only the first text child is returned, as FirstTextChild finds it; an element without one
    // gives the empty text.
    return text ? OrEmpty(FromBackend(text->Value())) : EmptyText();
}

const char* PXmlTinyXml::GetElementTextUtf8(PXmlNode handle) {
    TiXmlElement* element = AsElement(handle);
    TiXmlText* text = element ? FirstTextChild(element) : nullptr;
    // The pointer refers to the text node's own storage and stays valid only until that node
    // changes or is deleted. Without text, it points at an empty literal.
    return text ? text->Value() : "";
}

PXmlText PXmlTinyXml::SetElementName(PXmlNode handle, PXmlText name) {
    TiXmlElement* element = AsElement(handle);
    // With no element, utf8 stays null and ValidName rejects it, so one test covers both failures.
    const char* utf8 = element ? ToBackend(name) : nullptr;
    if (!ValidName(utf8)) return PXmlText();
    try {
        element->SetValue(utf8);
    } catch (...) {
        return PXmlText();
    }
    // Returns the name as now stored, converted back to the caller's form.
    return FromBackend(element->Value());
}

const char* PXmlTinyXml::SetElementTextUtf8(PXmlNode handle, const char* utf8) {
    TiXmlElement* element = AsElement(handle);
    if (!element || !ValidText(utf8)) return nullptr;
    try {
        TiXmlText* text = FirstTextChild(element);
        // An existing first text node is reused in place; otherwise a new text node is appended
        // after any children.
        if (text) {
            text->SetValue(utf8);
            // Written as ordinary (escaped) text from now on: a CDATA section cannot hold "]]>".
            text->SetCDATA(false);
        } else {
            text = new TiXmlText(utf8);
            element->LinkEndChild(text);
        }
        // The returned pointer is into the text node's storage, as with GetElementTextUtf8.
        return text->Value();
    } catch (...) {
        return nullptr;
    }
}

PXmlText PXmlTinyXml::SetElementText(PXmlNode element, PXmlText text) {
    if (!element) return PXmlText();
    // A null handle fails before the text is converted.
    const char* stored = SetElementTextUtf8(element, ToBackend(text));
    return stored ? FromBackend(stored) : PXmlText();
}

PXmlNode PXmlTinyXml::AddChildElement(PXmlNode parent, PXmlText name) {
    TiXmlElement* element = AsElement(parent);
    const char* utf8 = element ? ToBackend(name) : nullptr;
    if (!ValidName(utf8)) return nullptr;
    try {
        // The new child is appended after its parent's existing children.
        return Handle(element->LinkEndChild(new TiXmlElement(utf8)));
    } catch (...) {
        return nullptr;
    }
}

PXmlNode PXmlTinyXml::AppendChild(PXmlNode parent, PXmlNode handle) {
    TiXmlElement* element = AsElement(parent);
    TiXmlNode* node = AsNode(handle);
    // Only nodes this object holds unlinked can be appended, so a node already in a tree cannot be
    // linked a second time.
    if (!element || !node || unlinkedNodes_.count(node) == 0) return nullptr;
    // Walks from the target up to the root. If the node is the target or one of its ancestors,
    // linking would make a cycle and is refused; for example, appending a cloned tree to one of
    // its own children fails.
    for (TiXmlNode* above = element; above; above = above->Parent()) {
        if (above == node) return nullptr;
    }
    // Ownership passes from the unlinked set to the tree.
    unlinkedNodes_.erase(node);
    element->LinkEndChild(node);
    return handle;
}

// ---- Attributes ----------------------------------------------------------------------------------

PXmlAttribute PXmlTinyXml::LinkAttribute(PXmlNode handle, PXmlAttribute attributeHandle) {
    TiXmlElement* element = AsElement(handle);
    TiXmlAttribute* attribute = AsAttribute(attributeHandle);
    // Only attributes made by CreateAttribute and not yet linked are accepted.
    if (!element || !attribute || unlinkedAttributes_.count(attribute) == 0) return nullptr;
    // TinyXML adds attributes only by name and value: the element gets its own copy.
    TiXmlAttribute* linked = nullptr;
    try {
        element->SetAttribute(attribute->Name(), attribute->Value());
        // An attribute of the same name already on the element gets the new value, so the
        // element's own attribute is found again by name afterwards.
        linked = AttributeNamed(element, attribute->Name());
    } catch (...) {
        return nullptr;
    }
    if (!linked) return nullptr;
    unlinkedAttributes_.erase(attribute);
    // The standalone attribute is deleted only after its name and value were copied. Its handle is
    // invalid from here on, and callers use the returned one.
    delete attribute;
    return Handle(linked);
}

PXmlAttribute PXmlTinyXml::AddAttribute(PXmlNode handle, PXmlText name, PXmlText value) {
    TiXmlElement* element = AsElement(handle);
    if (!element) return nullptr;
    const char* utf8Name = ToBackend(name);
    const char* utf8Value = ToBackend(value);
    // The name must be a valid XML name and the value strict UTF-8. Setting a name that already
    // exists overwrites its value.
    if (!ValidName(utf8Name) || !ValidText(utf8Value)) return nullptr;
    try {
        element->SetAttribute(utf8Name, utf8Value);
        return Handle(AttributeNamed(element, utf8Name));
    } catch (...) {
        return nullptr;
    }
}

void PXmlTinyXml::RemoveAttribute(PXmlNode handle, PXmlText name) {
    TiXmlElement* element = AsElement(handle);
    const char* utf8 = element ? ToBackend(name) : nullptr;
    // Removing a name that is absent does nothing.
    if (utf8) element->RemoveAttribute(utf8);
}

int PXmlTinyXml::GetAttributeCount(PXmlNode handle) {
    TiXmlElement* element = AsElement(handle);
    int count = 0;
    // A null handle or a non-element counts 0.
    for (TiXmlAttribute* a = element ? element->FirstAttribute() : nullptr; a; a = a->Next())
        ++count;
    return count;
}

PXmlAttribute PXmlTinyXml::GetAttributeAt(PXmlNode handle, int index) {
    TiXmlElement* element = AsElement(handle);
    if (!element || index < 0) return nullptr;
    TiXmlAttribute* a = element->FirstAttribute();
    // Stops early when the list ends, so an index at or past the count gives null.
    for (int i = 0; a && i < index; ++i)
        a = a->Next();
    return Handle(a);
}

PXmlAttribute PXmlTinyXml::FindAttribute(PXmlNode handle, PXmlText name) {
    TiXmlElement* element = AsElement(handle);
    const char* utf8 = element ? ToBackend(name) : nullptr;
    // Returns null when the element has no attribute of that name.
    return utf8 ? Handle(AttributeNamed(element, utf8)) : nullptr;
}

PXmlAttribute PXmlTinyXml::CreateAttribute(PXmlText name, PXmlText value) {
    const char* utf8Name = ToBackend(name);
    if (!ValidName(utf8Name)) return nullptr;
    const std::string keptName(utf8Name); // the next conversion may reuse the ring slot
    const char* utf8Value = ToBackend(value);
    if (!ValidText(utf8Value)) return nullptr;
    try {
        // The new attribute is unlinked and owned here until LinkAttribute, DeleteAttribute or
        // Clear.
        std::unique_ptr<TiXmlAttribute> attribute(new TiXmlAttribute(keptName.c_str(), utf8Value));
        unlinkedAttributes_.insert(attribute.get());
        return Handle(attribute.release());
    } catch (...) {
        return nullptr;
    }
}

bool PXmlTinyXml::DeleteAttribute(PXmlAttribute handle) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    // Only unlinked attributes can be deleted here; one linked to an element is refused and stays.
    if (!attribute || unlinkedAttributes_.erase(attribute) == 0) return false;
    delete attribute;
    return true;
}

PXmlText PXmlTinyXml::GetAttributeName(PXmlAttribute handle) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    return attribute ? OrEmpty(FromBackend(attribute->Name())) : EmptyText();
}

PXmlText PXmlTinyXml::GetAttributeValueOf(PXmlAttribute handle) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    return attribute ? OrEmpty(FromBackend(attribute->Value())) : EmptyText();
}

const char* PXmlTinyXml::GetAttributeValueUtf8(PXmlAttribute handle) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    return attribute ? attribute->Value() : "";
}

PXmlText PXmlTinyXml::SetAttributeName(PXmlAttribute handle, PXmlText name) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    const char* utf8 = attribute ? ToBackend(name) : nullptr;
    if (!ValidName(utf8)) return PXmlText();
    try {
        // Renames in place; the returned text is the name as stored.
        attribute->SetName(utf8);
    } catch (...) {
        return PXmlText();
    }
    return FromBackend(attribute->Name());
}

bool PXmlTinyXml::SetAttributeValueUtf8(PXmlAttribute handle, const char* utf8) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    // The value must be strict UTF-8, and an empty value is accepted.
    if (!attribute || !ValidText(utf8)) return false;
    try {
        attribute->SetValue(utf8);
    } catch (...) {
        return false;
    }
    return true;
}

PXmlText PXmlTinyXml::SetAttributeValue(PXmlAttribute handle, PXmlText value) {
    TiXmlAttribute* attribute = AsAttribute(handle);
    // Returns the value as stored after the change, or empty text on failure.
    if (!attribute || !SetAttributeValueUtf8(handle, ToBackend(value))) return PXmlText();
    return FromBackend(attribute->Value());
}
