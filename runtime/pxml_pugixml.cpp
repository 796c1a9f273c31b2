// The read-only XML back-end over pugixml: the whole file is read into one block, which pugixml
// parses in place (its default options) and which lives as long as the document.
#include <cstdlib>
#include <cstring>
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
}

bool PXmlPugiXml::ParseOwnedBuffer(char* buffer, size_t size) {
    Clear();
    pugi::xml_document* parser = new (std::nothrow) pugi::xml_document();
    if (!parser) {
        std::free(buffer);
        return false;
    }
    const pugi::xml_parse_result result = parser->load_buffer_inplace(buffer, size, pugi::parse_default);
    if (!result) {
        delete parser;
        std::free(buffer);
        return false;
    }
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
