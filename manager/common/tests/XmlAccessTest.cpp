/*
 * Checks the XML helpers built on libxml2: finding nodes by name or attribute value, reading
 * attributes and element text as numbers or strings, creating documents, roots and children, and
 * formatting attributes. It also covers reading and saving documents. Parse, Root, First and Id
 * keep the tables short, and Doc frees each document with xmlFreeDoc. The save tests expect only
 * text that XML can hold and that parses back as one whole document to be written; otherwise the
 * old file stays and no temporary file is left. The read tests expect each parse to start afresh
 * and external entities never to be loaded.
 */
#include "XmlAccess.h"

#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include <climits>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "TempDir.h"

using tvqtest::ReadFile;
using tvqtest::TempDir;
using tvqtest::WriteFile;

namespace {

// Lets unique_ptr free a libxml2 document, so each document is released even when an ASSERT leaves
// a test early.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Throws rather than returning null, so a mistyped test document stops the test with its text
// shown.
Doc Parse(const std::string& xml) {
  Doc doc(XML_ReadMemory(xml));
  if (!doc) throw std::runtime_error("test XML does not parse: " + xml);
  return doc;
}

xmlNodePtr Root(const Doc& doc) { return xmlDocGetRootElement(doc.get()); }

// First element child of a node.
xmlNodePtr First(xmlNodePtr node) {
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// "null" marks a missing node and "?" an element without id, so each table compares the found node
// through one string.
std::string Id(xmlNodePtr node) { return node ? xml2string(node, "id", "?") : "null"; }

TEST(XmlFindNode, Table) {
  const Doc doc = Parse(
      "<r><!--X-->text<A id='a'><X id='child'/></A><X id='sibling'/>"
      "<B id='b'><C id='c'><Y id='deep'/></C></B></r>");
  // The search starts at the comment, the root's first child, so the cases also show that
  // non-element siblings are passed over.
  xmlNodePtr start = Root(doc)->children;  // the comment
  // With recurrent set the search also looks one level into each sibling's children, and a match
  // inside an earlier sibling wins over a later sibling of the same name; a match two levels down
  // is never found.
  const struct {
    const char* name;
    bool recurrent;
    const char* id;
  } cases[] = {
      {"X", true, "child"},     // a child of an earlier sibling wins
      {"X", false, "sibling"},  // siblings only
      {"C", true, "c"},
      {"C", false, "null"},
      {"Y", true, "null"},      // two levels down is not searched
      {"text", true, "null"},   // text and comment nodes never match
      {"comment", false, "null"},
      {"a", false, "null"},     // names are case-sensitive
      {"B", false, "b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Id(XML_FindNode(c.name, start, c.recurrent)), c.id) << c.name << " " << c.recurrent;

  // A null start gives null.
  EXPECT_EQ(XML_FindNode("X", nullptr, true), nullptr);
  // A file's root is found from the document's root element.
  EXPECT_EQ(XML_FindNode("r", Root(doc), true), Root(doc));
}

TEST(XmlFindPropertyNode, ExactValueOnly) {
  const Doc doc = Parse(
      "<r><Object ObjectIDinfo='03' id='a'/><Object id='b'/><Other ObjectIDinfo='3' id='c'/>"
      "<Object ObjectIDinfo='3' id='hit'/><Object ObjectIDinfo='3' id='later'/></r>");
  xmlNodePtr start = First(Root(doc));
  // The value must match exactly: "03" differs from "3", an Object without the attribute and an
  // Other element with it are passed over, and the first match is returned rather than the later
  // one.
  EXPECT_EQ(Id(XML_FindPropertyNode("Object", start, "ObjectIDinfo", "3")), "hit");
  EXPECT_EQ(Id(XML_FindPropertyNode("Object", start, "ObjectIDinfo", "4")), "null");
  EXPECT_EQ(Id(XML_FindPropertyNode("Object", start, "Missing", "3")), "null");
  EXPECT_EQ(Id(XML_FindPropertyNode("Object", nullptr, "ObjectIDinfo", "3")), "null");
}

TEST(XmlFindPropertyNode, SkipCount) {
  const Doc doc = Parse(
      "<r><O v='1' id='a'/><x/><O v='1' id='b'/><O v='2' id='c'/><O v='1' id='d'/></r>");
  xmlNodePtr a = First(Root(doc));
  // b is the second O element, found from a's next sibling with the x element passed over.
  xmlNodePtr b = XML_FindNode("O", a->next, false);
  // A negative skip acts like zero. A positive skip moves the search past earlier O elements
  // whatever their v value: from a with value 1 and skip 1, b is passed too, so d is found, and
  // skip 3 finds nothing.
  const struct {
    xmlNodePtr start;
    const char* value;
    int skip;
    const char* id;
  } cases[] = {
      {a, "1", 0, "a"},     {a, "1", -1, "a"},   {a, "1", 1, "d"},  // passes b, starts at c
      {a, "2", 1, "c"},     {a, "1", 2, "d"},    {a, "1", 3, "null"},
      {a, "2", 2, "null"},  {b, "1", 0, "b"},    {b, "1", 1, "d"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Id(XML_FindPropertyNode("O", c.start, "v", c.value, c.skip)), c.id)
        << Id(c.start) << " v=" << c.value << " skip " << c.skip;
}

TEST(XmlReaders, Attributes) {
  // The attribute texts cover units after a number, an empty value, a leading blank, letters,
  // INT_MAX, a fraction, hexadecimal with and without 0x, an invalid hex digit, and escaped and
  // numeric character references.
  const Doc doc = Parse(
      "<r i='12px' e='' n=' -7' w='abc' big='2147483647' f='1.5' h1='FF' h2='0xff' h3='G1' "
      "h4=' 1a' s='a&amp;b&lt;' u='&#xE4;'/>");
  xmlNodePtr n = Root(doc);
  // Each row reads one attribute through all five readers with defaults 99, 99, 9.5, 99 and "def".
  // Only a missing attribute gives the default; an empty or non-numeric value gives 0. Numbers are
  // read from the start of the text after blanks, so "12px" gives 12, and " 1a" gives 1, or 26 as
  // hexadecimal. The hex reader gives 0 for a value too large for int, and the string reader
  // returns the text with its references decoded.
  const struct {
    const char* prop;
    int i;
    long l;
    float f;
    int hex;
    std::string s;
  } cases[] = {
      // prop     xml2int     xml2long     xml2float  xml2hexint   xml2string
      {"i", 12, 12, 12.0f, 0x12, "12px"},
      {"e", 0, 0, 0.0f, 0, ""},
      {"n", -7, -7, -7.0f, -7, " -7"},
      {"w", 0, 0, 0.0f, 0xabc, "abc"},
      {"big", INT_MAX, 2147483647L, 2147483647.0f, 0, "2147483647"},
      {"f", 1, 1, 1.5f, 1, "1.5"},
      {"h1", 0, 0, 0.0f, 255, "FF"},
      {"h2", 0, 0, 255.0f, 255, "0xff"},  // atof reads hexadecimal too
      {"h3", 0, 0, 0.0f, 0, "G1"},
      {"h4", 1, 1, 1.0f, 26, " 1a"},
      {"s", 0, 0, 0.0f, 0xa, "a&b<"},
      {"u", 0, 0, 0.0f, 0, "\xC3\xA4"},
      {"missing", 99, 99, 9.5f, 99, "def"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml2int(n, c.prop, 99), c.i) << c.prop;
    EXPECT_EQ(xml2long(n, c.prop, 99), c.l) << c.prop;
    EXPECT_FLOAT_EQ(xml2float(n, c.prop, 9.5f), c.f) << c.prop;
    EXPECT_EQ(xml2hexint(n, c.prop, 99), c.hex) << c.prop;
    EXPECT_EQ(xml2string(n, c.prop, "def"), c.s) << c.prop;
  }
  // A null node gives the default.
  EXPECT_EQ(xml2int(nullptr, "i", 5), 5);
  EXPECT_EQ(xml2string(nullptr, "i", "d"), "d");
}

TEST(XmlReaders, ElementText) {
  const Doc doc = Parse("<r><a>42</a><b/><c>x<d>y</d>z</c><e> 7 apples</e></r>");
  // Element text includes text inside nested children, so c reads as "xyz". An empty element gives
  // 0 and an empty string, not the default. Numbers are read from the start after blanks, so " 7
  // apples" gives 7.
  const struct {
    const char* name;
    int i;
    std::string s;
  } cases[] = {{"a", 42, "42"}, {"b", 0, ""}, {"c", 0, "xyz"}, {"e", 7, " 7 apples"}};
  for (const auto& c : cases) {
    xmlNodePtr node = XML_FindNode(c.name, First(Root(doc)), false);
    ASSERT_NE(node, nullptr) << c.name;
    EXPECT_EQ(xml2int_nodeval(node, -1), c.i) << c.name;
    EXPECT_EQ(xml2string_nodeval(node, "def"), c.s) << c.name;
  }
  EXPECT_EQ(xml2int_nodeval(nullptr, -1), -1);
  EXPECT_EQ(xml2string_nodeval(nullptr, "def"), "def");
}

TEST(String2num, Table) {
  // With std::hex both "ff" and " 0x1A" are read, and a minus sign applies in either base. Text
  // that is empty, not a number, or too large for int gives 0. Reading stops at the first
  // character that does not belong, so "12ab" in decimal gives 12.
  const struct {
    std::string s;
    bool hex;
    int value;
  } cases[] = {
      {"12", false, 12},   {"ff", true, 255},     {" 0x1A", true, 26}, {"-10", true, -16},
      {"", false, 0},      {"", true, 0},         {"zz", true, 0},     {"12ab", false, 12},
      {"FFFFFFFFF", true, 0},  // beyond int
  };
  for (const auto& c : cases)
    EXPECT_EQ(string2num<int>(c.s, c.hex ? std::hex : std::dec), c.value) << c.s;
}

TEST(XmlNewDocument, FallsBackToEmptyDocument) {
  TempDir dir;
  WriteFile(dir / "good.xml", "<?xml version='1.0'?><root a='1'/>");
  WriteFile(dir / "bad.xml", "<root><unclosed></root>");
  const struct {
    std::string path;
    const char* root;
  } cases[] = {
      {"", nullptr}, {dir / "missing.xml", nullptr}, {dir / "bad.xml", nullptr},
      {dir / "good.xml", "root"}};
  // An empty path, a missing file or one that does not parse each give a new empty document with
  // version 1.0 and no root, never null; a readable file gives its parsed content.
  for (const auto& c : cases) {
    Doc doc(xmlNewDocument_checking(c.path, "UTF-8"));
    ASSERT_NE(doc, nullptr) << c.path;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (c.root) {
      ASSERT_NE(root, nullptr);
      EXPECT_STREQ(reinterpret_cast<const char*>(root->name), c.root);
    } else {
      EXPECT_EQ(root, nullptr) << c.path;
      EXPECT_STREQ(reinterpret_cast<const char*>(doc->version), "1.0");
    }
  }
  EXPECT_EQ(ReadFile(dir / "bad.xml"), "<root><unclosed></root>");  // reading changes nothing
}

TEST(XmlCreate, RootNodeReusesOrReplaces) {
  // Without a document no root is made.
  EXPECT_EQ(xmlCreateRootNode_checking(nullptr, "r"), nullptr);
  Doc doc(xmlNewDocument_checking("", "UTF-8"));
  xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "TVQ_Root");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(xmlDocGetRootElement(doc.get()), r);
  xmlCreateNode_checking(r, "child", "text");
  EXPECT_EQ(xmlCreateRootNode_checking(doc.get(), "TVQ_Root"), r);  // taken over, not duplicated

  // A root of another name replaces the old one, which goes with its children; the new root starts
  // empty.
  xmlNodePtr other = xmlCreateRootNode_checking(doc.get(), "Other");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(xmlDocGetRootElement(doc.get()), other);
  EXPECT_EQ(other->children, nullptr);
  EXPECT_EQ(XML_FindNode("TVQ_Root", doc->children, true), nullptr);  // old root removed
}

TEST(XmlCreate, ChildNodeTakenOverOnce) {
  Doc doc(xmlNewDocument_checking("", "UTF-8"));
  xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "r");
  xmlNodePtr a = xmlCreateNode_checking(r, "a", "first <&> text");
  xmlNodePtr again = xmlCreateNode_checking(r, "a", "second");
  // A second call for a child of the same name returns the existing child and keeps its first
  // text; the text is stored as written, so "<&>" reads back unchanged.
  EXPECT_EQ(a, again);
  EXPECT_EQ(xml2string_nodeval(a, ""), "first <&> text");
  // A null text makes an element with no children.
  xmlNodePtr empty = xmlCreateNode_checking(r, "b", nullptr);
  EXPECT_EQ(empty->children, nullptr);
  EXPECT_EQ(r->last, empty);  // appended after the last child

  // Without a parent the node belongs to no document and its text is dropped; the caller frees it.
  xmlNodePtr loose = xmlCreateNode_checking(nullptr, "loose", "ignored");
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->doc, nullptr);
  EXPECT_EQ(loose->children, nullptr);
  xmlFreeNode(loose);
}

// Records the sizes of libxml2 allocations made while it is installed.
struct AllocRecorder {
  // A function-local static, so Malloc, which libxml2 calls as a plain function, can reach the
  // list.
  static std::vector<size_t>& sizes() {
    static std::vector<size_t> s;
    return s;
  }
  // Only malloc is recorded; free, realloc and strdup stay as they were.
  static void* Malloc(size_t n) {
    sizes().push_back(n);
    return malloc(n);
  }
  AllocRecorder() {
    // The current functions are saved before Malloc is swapped in, so the destructor can put them
    // back; the list is cleared so each recorder sees only its own allocations.
    xmlMemGet(&free_, &malloc_, &realloc_, &strdup_);
    sizes().clear();
    xmlMemSetup(free_, Malloc, realloc_, strdup_);
  }
  ~AllocRecorder() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
  xmlFreeFunc free_;
  xmlMallocFunc malloc_;
  xmlReallocFunc realloc_;
  xmlStrdupFunc strdup_;
};

// Packs the variadic arguments into a va_list for xmlWriterVSprintf; the returned string is freed
// with xmlFree.
xmlChar* Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  xmlChar* r = xmlWriterVSprintf(format, args);
  va_end(args);
  return r;
}

TEST(XmlWriterVSprintf, GrowsBufferInSteps) {
  // Setting the library up first keeps its own start-up allocations out of the recorded sizes.
  XML_InitOnce();
  const struct {
    size_t length;
    std::vector<size_t> allocations;
  } cases[] = {
      {0, {1024}}, {1022, {1024}}, {1023, {1024, 2048}}, {2046, {1024, 2048}}, {5000, {1024, 5120}}};
  for (const auto& c : cases) {
    const std::string text(c.length, 'q');
    xmlChar* out;
    std::vector<size_t> sizes;
    {
      AllocRecorder rec;
      out = Format("%s", text.c_str());
      sizes = AllocRecorder::sizes();
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(out), text);
    EXPECT_EQ(sizes, c.allocations) << c.length;
    xmlFree(out);
  }
  // Arguments are used afresh on every attempt.
  const std::string pad(1500, 'p');
  // 1500 characters overflow the first buffer, so the format runs a second time; that attempt
  // needs a fresh copy of the arguments to print 42 and "end".
  xmlChar* out = Format("%s|%d|%s", pad.c_str(), 42, "end");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(reinterpret_cast<const char*>(out), pad + "|42|end");
  xmlFree(out);
}

TEST(XmlWriteFormatAttribute, ResultsAndLimits) {
  Doc doc(xmlNewDocument_checking("", "UTF-8"));
  xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "r");
  // -1 for no node, 1 for an attribute set.
  EXPECT_EQ(xmlWriteFormatAttribute(nullptr, "a", "%d", 1), -1);
  EXPECT_EQ(xmlWriteFormatAttribute(r, "a", "%d", 1), 1);
  EXPECT_EQ(xmlWriteFormatAttribute(r, "b", "%s", "x"), 1);
  EXPECT_EQ(xmlWriteFormatAttribute(r, "a", "%d", 2), 1);  // replaced in place
  EXPECT_EQ(xml2int(r, "a", 0), 2);
  // Replacing a keeps it first among the properties rather than appending a new one.
  EXPECT_STREQ(reinterpret_cast<const char*>(r->properties->name), "a");

  // Every value as printf writes it, on either side of the short texts' buffer.
  for (const int v : {0, -1, 7, INT_MIN, INT_MAX}) {
    // INT_MIN and INT_MAX give the longest int texts; the long value below needs more than 32
    // bits.
    EXPECT_EQ(xmlWriteFormatAttribute(r, "n", "%d", v), 1);
    EXPECT_EQ(xml2string(r, "n", "?"), std::to_string(v));
  }
  EXPECT_EQ(xmlWriteFormatAttribute(r, "n", "%ld", -5000000000L), 1);
  EXPECT_EQ(xml2string(r, "n", "?"), "-5000000000");
  // 1023 and 1024 straddle the first formatting buffer seen above, and each length is tried again
  // with three more bytes from the "-9" suffix.
  for (const size_t len : {253u, 254u, 255u, 256u, 1023u, 1024u}) {
    const std::string text(len, 't');
    EXPECT_EQ(xmlWriteFormatAttribute(r, "s", "%s", text.c_str()), 1) << len;
    EXPECT_EQ(xml2string(r, "s", "?"), text) << len;
    EXPECT_EQ(xmlWriteFormatAttribute(r, "s", "%s-%d", text.c_str(), 9), 1) << len;
    EXPECT_EQ(xml2string(r, "s", "?"), text + "-9") << len;
  }

  // A text beyond the limit, or a format the C library cannot render, sets nothing.
  const std::string huge(2 * 1024 * 1024, 'h');
  // Two mebibytes is past the limit, so 0 comes back.
  EXPECT_EQ(xmlWriteFormatAttribute(r, "a", "%s", huge.c_str()), 0);
  const wchar_t wide[] = {0xE4, 0};  // not representable in the C locale
  // In the C locale vsnprintf cannot convert this wide character and fails, so again 0 is
  // returned.
  EXPECT_EQ(xmlWriteFormatAttribute(r, "a", "%ls", wide), 0);
  // Neither failure changed a, which still holds 2.
  EXPECT_EQ(xml2int(r, "a", 0), 2);
}

TEST(XmlSave, LongAttributesRoundTrip) {
  TempDir dir;
  const std::string path = dir / "round.xml";
  const std::vector<size_t> lengths = {1023, 1024, 5000};
  {
    Doc doc(xmlNewDocument_checking(path, "UTF-8"));
    xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "TVQ_Test");
    for (size_t len : lengths) {
      std::string text;
      // The ten-byte pattern mixes characters that need escaping with the two bytes of one UTF-8
      // character, so each length ends at a different place in it.
      for (size_t i = 0; i < len; ++i) text.push_back("ab<&\"'> \xC3\xA4"[i % 10]);
      text.resize(len);
      if (text.back() == '\xC3') text.back() = 'z';  // keep whole UTF-8 sequences
      xmlNodePtr n = xmlCreateNode_checking(r, ("t" + std::to_string(len)).c_str(), nullptr);
      xmlWriteFormatAttribute(n, "Text", "%s", text.c_str());
      xmlWriteFormatAttribute(n, "Len", "%d", static_cast<int>(len));
    }
    // 0 is success.
    ASSERT_EQ(XML_SaveAtomic(doc.get(), path), 0);
  }
  const std::string saved = ReadFile(path);
  // The text starts with the declaration and indents children by two spaces; rfind from position 0
  // tests a prefix.
  EXPECT_EQ(saved.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TVQ_Test>\n  <t1023 ", 0), 0u)
      << saved.substr(0, 80);

  Doc doc(XML_ReadFile(path));
  ASSERT_NE(doc, nullptr);
  for (size_t len : lengths) {
    // Read back, each attribute has its full length and its escaped characters return as they
    // were.
    xmlNodePtr n = XML_FindNode(("t" + std::to_string(len)).c_str(), Root(doc)->children, false);
    ASSERT_NE(n, nullptr);
    const std::string text = xml2string(n, "Text", "");
    EXPECT_EQ(text.size(), len);
    EXPECT_EQ(text.substr(0, 10), "ab<&\"'> \xC3\xA4");
    EXPECT_EQ(xml2int(n, "Len", 0), static_cast<int>(len));
  }
}

TEST(XmlSave, FailureKeepsOldFile) {
  TempDir dir;
  WriteFile(dir / "old.xml", "<old/>");
  Doc doc(xmlNewDocument_checking("", "UTF-8"));
  xmlCreateRootNode_checking(doc.get(), "new");
  // A null document, a folder that does not exist and a path that is itself a folder each give -1.
  EXPECT_EQ(XML_SaveAtomic(nullptr, dir / "old.xml"), -1);
  EXPECT_EQ(XML_SaveAtomic(doc.get(), dir / "missing/x.xml"), -1);
  EXPECT_EQ(XML_SaveAtomic(doc.get(), dir.path()), -1);
  EXPECT_EQ(ReadFile(dir / "old.xml"), "<old/>");
}

TEST(XmlCanHold, Table) {
  // Accepted are the empty text, tab, line feed, carriage return, DEL, and well-formed UTF-8
  // characters up to U+10FFFF other than U+FFFE and U+FFFF. Refused are NUL and the other C0
  // controls, overlong forms, surrogates, ill-formed bytes, values above U+10FFFF and a sequence
  // cut short. The NUL case is built with an explicit length so the string keeps the byte.
  const struct {
    std::string text;
    bool holds;
  } cases[] = {
      {"", true},
      {"plain <&>\"' text", true},
      {"tab\tLF\nCR\r", true},
      {"DEL \x7F", true},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // é, €, emoji
      {"\xEF\xBF\xBD \xEF\xBF\xBD", true},                        // U+FFFD
      {"\xF4\x8F\xBF\xBF", true},                                  // U+10FFFF
      {std::string("a\0b", 3), false},
      {"\x01", false},
      {"\x1F", false},
      {"\x0B", false},
      {"\xFF\xFE", false},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // UTF-16 surrogate
      {"\xEF\xBF\xBE", false},      // U+FFFE
      {"\xEF\xBF\xBF", false},      // U+FFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC3", false},              // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(XML_CanHold(c.text), c.holds) << "text: " << c.text;
}

// A document holding a value that XML cannot hold is never written, in any place
// of the document and through either write routine; the old file stays.
TEST(XmlSave, RefusesWhatXmlCannotHold) {
  TempDir dir;
  const std::string old = "<?xml version=\"1.0\"?>\n<old/>\n";
  const std::string bad[] = {"\x01",         "a\x1F",        "\xFF\xFE",    "\xC0\x80",
                             "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
  enum EPlace { Attribute, Text, Comment, ElementName };
  for (const std::string& value : bad) {
    // Each bad value is placed in an attribute, element text, a comment or an element name,
    // through plain libxml2 calls.
    for (EPlace place : {Attribute, Text, Comment, ElementName}) {
      SCOPED_TRACE("value " + value + " place " + std::to_string(place));
      WriteFile(dir / "old.xml", old);
      Doc doc(xmlNewDoc(BAD_CAST "1.0"));
      xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "TVQ_Test");
      xmlNodePtr n = xmlNewChild(r, nullptr, BAD_CAST "User", nullptr);
      switch (place) {
      case Attribute:
        xmlSetProp(n, BAD_CAST "login", BAD_CAST value.c_str());
        break;
      case Text:
        xmlNodeAddContent(n, BAD_CAST value.c_str());
        break;
      case Comment:
        xmlAddChild(n, xmlNewDocComment(doc.get(), BAD_CAST value.c_str()));
        break;
      case ElementName:
        xmlNewChild(n, nullptr, BAD_CAST("x" + value).c_str(), nullptr);
        break;
      }
      std::string text = "untouched";
      // XML_Serialise refuses and leaves its output untouched.
      EXPECT_FALSE(XML_Serialise(doc.get(), text));
      EXPECT_EQ(text, "untouched");
      std::string dumped;
      // XML_Dump may still produce text; when it does, the separate check on that text must refuse
      // it.
      if (XML_Dump(doc.get(), dumped)) {
        EXPECT_FALSE(XML_CheckSerialised(doc.get(), dumped));
      }
      // The plain save, the save of kind Work and the confined save all refuse, and the old file
      // reads back unchanged.
      EXPECT_EQ(XML_SaveAtomic(doc.get(), dir / "old.xml"), -1);
      EXPECT_EQ(XML_SaveAtomic(doc.get(), dir / "old.xml", EFileKind::Work), -1);
      EXPECT_EQ(XML_SaveConfined(doc.get(), dir.path(), "old.xml"), -1);
      EXPECT_EQ(ReadFile(dir / "old.xml"), old);
    }
  }
  // Nothing but the old file is left in the folder (no temporary file).
  const std::filesystem::directory_iterator entries(dir.path());
  // One entry left shows no temporary file survived the refused saves.
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
}

// What XML can hold is stored as sent and reads back the same.
TEST(XmlSave, StoresWhatXmlCanHold) {
  TempDir dir;
  const std::string path = dir / "users.xml";
  WriteFile(path, "<old/>");
  const std::string values[] = {"\xC3\xA9l\xC3\xA8ve", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "DEL\x7F",
                                "<&>\"'", "tab\there"};
  Doc doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr r = xmlCreateRootNode_checking(doc.get(), "TVQ_Users");
  for (const std::string& value : values) {
    xmlNodePtr n = xmlNewChild(r, nullptr, BAD_CAST "User", nullptr);
    xmlSetProp(n, BAD_CAST "login", BAD_CAST value.c_str());
    xmlNodeAddContent(n, BAD_CAST value.c_str());
  }
  ASSERT_EQ(XML_SaveAtomic(doc.get(), path), 0);
  // The unchecked text is the checked one, and passes the checks.
  std::string dumped;
  ASSERT_TRUE(XML_Dump(doc.get(), dumped));
  EXPECT_EQ(dumped, ReadFile(path));
  EXPECT_TRUE(XML_CheckSerialised(doc.get(), dumped));
  Doc back(XML_ReadFile(path));
  ASSERT_NE(back, nullptr);
  size_t i = 0;
  // Reading back pairs each User element with its value in order, skipping any non-element nodes.
  for (xmlNodePtr n = First(Root(back)); n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    ASSERT_LT(i, std::size(values));
    EXPECT_EQ(xml2string(n, "login", ""), values[i]);
    EXPECT_EQ(xml2string_nodeval(n, ""), values[i]);
    ++i;
  }
  // All six values were found.
  EXPECT_EQ(i, std::size(values));
}

// A document whose text does not parse back is not written: the old file stays.
TEST(XmlSave, ReadBackFailureKeepsOldFile) {
  TempDir dir;
  const std::string old = "<old/>";
  // Each builder makes a document libxml2 holds in memory but whose text would not parse back: no
  // root, two roots, a root name with a blank, or an attribute name starting with a digit.
  const std::function<void(xmlDocPtr)> builds[] = {
      [](xmlDocPtr) {},  // no root element
      [](xmlDocPtr d) {  // two root elements
        xmlNodePtr r = xmlCreateRootNode_checking(d, "a");
        xmlAddNextSibling(r, xmlNewDocNode(d, nullptr, BAD_CAST "b", nullptr));
      },
      [](xmlDocPtr d) { xmlCreateRootNode_checking(d, "not a name"); },
      [](xmlDocPtr d) { xmlSetProp(xmlCreateRootNode_checking(d, "r"), BAD_CAST "1x", BAD_CAST "v"); },
  };
  for (size_t i = 0; i < std::size(builds); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    WriteFile(dir / "old.xml", old);
    Doc doc(xmlNewDoc(BAD_CAST "1.0"));
    builds[i](doc.get());
    std::string text;
    EXPECT_FALSE(XML_Serialise(doc.get(), text));
    if (XML_Dump(doc.get(), text)) {
      EXPECT_FALSE(XML_CheckSerialised(doc.get(), text));
    }
    EXPECT_EQ(XML_SaveAtomic(doc.get(), dir / "old.xml"), -1);
    EXPECT_EQ(XML_SaveAtomic(doc.get(), dir / "old.xml", EFileKind::Work), -1);
    EXPECT_EQ(XML_SaveConfined(doc.get(), dir.path(), "old.xml"), -1);
    EXPECT_EQ(ReadFile(dir / "old.xml"), old);
  }
}

// The read-back check: what parses as a whole document, and nothing else.
TEST(XmlReadsBack, Table) {
  // Character references to code points XML does not allow are refused just like the raw bytes,
  // and so is an undefined entity.
  const struct {
    std::string text;
    bool reads;
  } cases[] = {
      {"<a/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"\xE2\x82\xAC\">\xF0\x9F\x98\x80\x7F</a>\n", true},
      {"", false},
      {"<?xml version=\"1.0\"?>\n", false},
      {"<a>", false},
      {"<a/><b/>", false},
      {"<a>&#1;</a>", false},
      {"<a b=\"&#xFFFF;\"/>", false},
      {"<a>&#xD800;</a>", false},
      {"<a>\x01</a>", false},
      {"<a b=\"\x1F\"/>", false},
      {"<a>\xFF\xFE</a>", false},
      {"<a>\xC0\x80</a>", false},
      {"<a>\xEF\xBF\xBF</a>", false},
      {"<a>&undefined;</a>", false},
      // After refusals the same thread's next check starts afresh; texts that blanks
      // after the root would change are read as they stand.
      {"<a/>\n \t", true},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), true},
      {"\xEF\xBB\xBF<a/>", true},
  };
  for (const auto& c : cases) EXPECT_EQ(XML_ReadsBack(c.text), c.reads) << "text: " << c.text;
}

// One parser serves a thread's parses: neither a document nor an error carries over
// to the next one, whatever its encoding.
std::string reported;
// Collects each reported error as one line, so a case can tell whether anything was reported.
void Report(const std::string& text) { reported += text + "\n"; }

// The ASCII text as UTF-16LE, without a byte-order mark.
std::string Utf16le(const std::string& ascii) {
  std::string out;
  // Each ASCII byte followed by a zero byte is its UTF-16LE form.
  for (const char c : ascii) out += {c, '\0'};
  return out;
}

TEST(XmlRead, EachParseStartsAfresh) {
  // Errors go to Report for this test only; the sink is set back to null at the end.
  XML_SetErrorSink(Report);
  const struct {
    const char* name;
    std::string text;
    const char* root;  // null: refused
  } cases[] = {
      {"bad", "<a><b></a>", nullptr},
      {"good after bad", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<b x=\"1\"/>\n", "b"},
      {"UTF-16 with its mark", std::string("\xFF\xFE<\0c\0/\0>\0", 10), "c"},
      {"UTF-16 without a mark", Utf16le("<?xml version=\"1.0\"?><g/>"), "g"},
      {"ends inside the root", "<d><e/>", nullptr},
      {"long", "<f>" + std::string(100000, 'x') + "</f>", "f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reported.clear();
    const Doc doc(XML_ReadMemory(c.text, nullptr));
    ASSERT_EQ(doc != nullptr, c.root != nullptr);
    // A refused text must report at least one error, an accepted one none.
    EXPECT_EQ(reported.empty(), c.root != nullptr) << reported;
    if (doc) {
      EXPECT_STREQ(reinterpret_cast<const char*>(Root(doc)->name), c.root);
    }
  }
  XML_SetErrorSink(nullptr);
}

// External entities are neither loaded nor substituted.
TEST(XmlRead, NoExternalEntities) {
  TempDir dir;
  WriteFile(dir / "secret", "TOPSECRET");
  // The entity names a file holding a marker; had it been loaded, the marker would show in the
  // element text or the dumped document.
  const std::string xml = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file://" +
                          dir / "secret" + "'>]><r>&x;</r>";
  WriteFile(dir / "in.xml", xml);
  Doc docs[] = {Doc(XML_ReadFile(dir / "in.xml")), Doc(XML_ReadMemory(xml))};
  for (const Doc& doc : docs) {
    if (!doc) continue;  // refusing the document is fine too
    EXPECT_EQ(xml2string_nodeval(Root(doc), "").find("TOPSECRET"), std::string::npos);
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &mem, &size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(mem), size).find("TOPSECRET"), std::string::npos);
    xmlFree(mem);
  }
  // Both readers return null for text that does not parse and for a missing file.
  EXPECT_EQ(XML_ReadMemory("<a>"), nullptr);
  EXPECT_EQ(XML_ReadFile(dir / "none.xml"), nullptr);
}

}  // namespace
