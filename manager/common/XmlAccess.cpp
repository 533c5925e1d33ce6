#include "XmlAccess.h"

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlmemory.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "Conversions.h"
#include "Files.h"

namespace {

// Safe parsing: no network, no entity substitution, no DTD loading.
// NODICT: a document keeps names of its own, not the kept parser's dictionary,
// which the thread's next parse goes on filling while the document may be in
// another thread's hands.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
// A document that never leaves its thread may share the kept parser's dictionary
// (it holds a reference to it): fewer copies of names.
constexpr int kThreadParseOptions = (kParseOptions & ~XML_PARSE_NODICT) | XML_PARSE_COMPACT;

constexpr size_t kFormatStep = 1024;
constexpr size_t kFormatLimit = 1024 * 1024;  // texts beyond 1 MiB are refused
constexpr int kFormatErrorRetries = 3;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool NameIs(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && node->name &&
         strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The attribute's value, or null when the node or the attribute is missing.
xmlChar* GetProp(xmlNodePtr node, const char* prop) {
  if (!node || !prop || node->type != XML_ELEMENT_NODE) return nullptr;
  return xmlGetProp(node, X(prop));
}

std::string TakeString(xmlChar* value) {
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return s;
}

// The text converted by `parse` and released; `Default` for a null text.
template <typename T, typename Parse>
T TakeNumber(xmlChar* value, T Default, Parse parse) {
  if (!value) return Default;
  const T result = parse(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return result;
}

int ToInt(const char* s) { return atoi(s); }
long ToLong(const char* s) { return atol(s); }
float ToFloat(const char* s) { return static_cast<float>(atof(s)); }

std::atomic<XmlErrorSink> errorSink{nullptr};

struct ParserFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};

// Names a kept context may collect before it is replaced by a new one.
constexpr size_t kKeptNames = 4096;

// The thread's parser context, kept from one parse to the next: setting one up with
// its dictionary costs about a quarter of parsing a small file. Each read resets it.
// `sax`, when given, replaces its handler (a context of its own per handler).
class QKeptParser {
public:
  explicit QKeptParser(const xmlSAXHandler* sax = nullptr) : sax_(sax) {}

  xmlParserCtxtPtr Get() {
    if (!ctxt_) {
      ctxt_.reset(xmlNewParserCtxt());
      if (ctxt_ && sax_) *ctxt_->sax = *sax_;
    }
    return ctxt_.get();
  }
  // After a parse: the input goes, and a context whose dictionary has grown large
  // (names of many different files) is let go.
  void Done() {
    if (!ctxt_) return;
    if (ctxt_->dict != nullptr && static_cast<size_t>(xmlDictSize(ctxt_->dict)) > kKeptNames)
      ctxt_.reset();
    else
      xmlCtxtReset(ctxt_.get());
  }

private:
  const xmlSAXHandler* sax_;
  std::unique_ptr<xmlParserCtxt, ParserFree> ctxt_;
};

// libxml2 refills its input at every step within the last INPUT_CHUNK bytes of a
// text, which costs a small document about a quarter of its parse. Blanks after the
// root element, which XML allows and no tree keeps, keep the parse off that path.
// Only for a text that a blank cannot change the meaning of: small, and
// ASCII-compatible (it starts with "<" not followed by a zero byte, as UTF-16
// would, or with the UTF-8 byte-order mark).
constexpr size_t kPaddedLimit = 64 * 1024;

const std::string& Padded(const std::string& text, std::string& copy) {
  const bool ascii = (text.size() > 1 && text[0] == '<' && text[1] != '\0') ||
                     text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  if (!ascii || text.size() > kPaddedLimit) return text;
  copy.reserve(text.size() + INPUT_CHUNK + 1);
  copy.assign(text).append(INPUT_CHUNK + 1, ' ');
  return copy;
}

// Runs one parse in the thread's kept context with the parser's own reports off;
// the error, when there is one, goes to the sink.
template <typename Read>
xmlDocPtr Parse(const char* what, Read read) {
  XML_InitOnce();
  thread_local QKeptParser parser;
  xmlParserCtxtPtr ctxt = parser.Get();
  if (!ctxt) return nullptr;
  xmlDocPtr doc = read(ctxt);
  const xmlError* err = xmlCtxtGetLastError(ctxt);
  if (err && err->level >= XML_ERR_ERROR) {
    if (XmlErrorSink sink = errorSink.load()) {
      std::string text = "XML parser: ";
      text += err->file ? err->file : what;
      text += ':';
      text += std::to_string(err->line);
      text += ": ";
      text += err->message ? err->message : "error";
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      sink(text);
    }
  }
  parser.Done();
  return doc;
}

// libxml2's reports outside a parser context (I/O warnings) take the same way.
void GenericError(void*, const char* format, ...) {
  XmlErrorSink sink = errorSink.load();
  if (!sink || !format) return;
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  std::string text = std::string("XML: ") + buf;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  sink(text);
}

}  // namespace

void XML_InitOnce() {
  xmlSetGenericErrorFunc(nullptr, GenericError);
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    atexit(xmlCleanupParser);
  });
}

void XML_SetErrorSink(XmlErrorSink sink) { errorSink.store(sink); }

xmlDocPtr XML_ReadFile(const std::string& path, const char* encoding) {
  if (path.empty()) return nullptr;
  return Parse(path.c_str(), [&](xmlParserCtxtPtr ctxt) {
    return xmlCtxtReadFile(ctxt, path.c_str(), encoding, kParseOptions);
  });
}

xmlDocPtr XML_ReadMemory(const std::string& text, const char* encoding) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  std::string copy;
  const std::string& data = Padded(text, copy);
  return Parse("memory.xml", [&](xmlParserCtxtPtr ctxt) {
    return xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), "memory.xml",
                             encoding, kParseOptions);
  });
}

xmlDocPtr XML_ReadMemoryInThread(const std::string& text) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  std::string copy;
  const std::string& data = Padded(text, copy);
  return Parse("memory.xml", [&](xmlParserCtxtPtr ctxt) {
    return xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), "memory.xml", "UTF-8",
                             kThreadParseOptions);
  });
}

xmlDocPtr XML_ReadFd(int fd, const char* encoding) {
  if (fd < 0) return nullptr;
  return Parse("file", [&](xmlParserCtxtPtr ctxt) {
    return xmlCtxtReadFd(ctxt, fd, nullptr, encoding, kParseOptions);
  });
}

xmlDocPtr XML_ReadConfined(const std::string& folder, const std::string& relativePath,
                           const char* encoding) {
  const int fd = OpenConfined(folder, relativePath, O_RDONLY);
  if (fd < 0) return nullptr;
  xmlDocPtr doc = XML_ReadFd(fd, encoding);
  close(fd);
  return doc;
}

bool XML_CanHold(const char* text, size_t length) {
  if (length && !text) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool ascii = true;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = s[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c >= 0x80) ascii = false;
  }
  if (ascii) return true;
  try {
    for (const char16_t c : UtfConverter::FromUtf8(std::string(text, length)))
      if (c == 0xFFFE || c == 0xFFFF) return false;
    return true;
  } catch (const std::runtime_error&) {
    return false;  // ill-formed UTF-8
  }
}

bool XML_CanHold(const std::string& text) { return XML_CanHold(text.data(), text.size()); }

bool ProjectPathAllowed(const std::string& rootPath, const std::string& path) {
  return XML_CanHold(path) && PathIsConfined(rootPath, path);
}

namespace {

bool CanHold(const xmlChar* text) {
  return !text || XML_CanHold(reinterpret_cast<const char*>(text), strlen(reinterpret_cast<const char*>(text)));
}

// Every name and value in the node list and beneath it: element and attribute
// names, attribute values, text, CDATA, comments and processing instructions.
bool TreeCanHold(xmlNodePtr first, int depth) {
  if (depth > 1000) return false;  // far deeper than the parser reads back
  for (xmlNodePtr node = first; node; node = node->next) {
    switch (node->type) {
    case XML_ELEMENT_NODE:
      if (!CanHold(node->name)) return false;
      for (xmlAttrPtr attr = node->properties; attr; attr = attr->next)
        if (!CanHold(attr->name) || !TreeCanHold(attr->children, depth + 1)) return false;
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
      if (!CanHold(node->content)) return false;
      break;
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
      if (!CanHold(node->name) || !CanHold(node->content)) return false;
      break;
    default:
      break;
    }
    if (node->type != XML_ENTITY_REF_NODE && !TreeCanHold(node->children, depth + 1)) return false;
  }
  return true;
}

void Report(const char* text) {
  if (XmlErrorSink sink = errorSink.load()) sink(text);
}

}  // namespace

bool XML_ReadsBack(const std::string& original) {
  if (original.empty() || original.size() > static_cast<size_t>(INT_MAX)) return false;
  std::string copy;
  const std::string& text = Padded(original, copy);
  xmlInitParser();
  // The parse checks the text and builds nothing: a handler without callbacks.
  static const xmlSAXHandler checkOnly = [] {
    xmlSAXHandler handler;
    memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    return handler;
  }();
  thread_local QKeptParser parser(&checkOnly);
  xmlParserCtxtPtr ctxt = parser.Get();
  if (!ctxt) return false;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
  if (doc) xmlFreeDoc(doc);
  const bool parsed = ctxt->wellFormed != 0;
  parser.Done();
  return parsed;
}

int XML_SaveConfined(xmlDocPtr doc, const std::string& folder, const std::string& relativePath,
                     bool makeFolders, EFileKind kind) {
  XML_InitOnce();
  std::string text;
  if (!XML_Serialise(doc, text)) return -1;
  return WriteFileConfined(folder, relativePath, text, makeFolders, kind) ? 0 : -1;
}

int XML_SaveAtomic(xmlDocPtr doc, const std::string& path, EFileKind kind) {
  XML_InitOnce();
  std::string text;
  WriteCheck check;
  if (path.empty() || !XML_TextToWrite(doc, kind, text, check)) return -1;
  return WriteFileAtomic(path, text, kind, check) ? 0 : -1;
}

bool XML_Dump(xmlDocPtr doc, std::string& text) {
  if (!doc) return false;
  xmlInitParser();
  xmlIndentTreeOutput = 1;
  xmlTreeIndentString = "  ";
  xmlChar* mem = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(doc, &mem, &size, "UTF-8", 1);
  if (!mem || size <= 0) {
    if (mem) xmlFree(mem);
    return false;
  }
  text.assign(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return true;
}

namespace {

// The two checks of a serialised document, each reporting its refusal.
bool TreeHolds(xmlDocPtr doc) {
  if (TreeCanHold(doc->children, 0)) return true;
  Report("XML: document refused: a name or value holds text that XML cannot store");
  return false;
}

bool TextReadsBack(const std::string& text) {
  if (XML_ReadsBack(text)) return true;
  Report("XML: document refused: its text does not read back");
  return false;
}

}  // namespace

bool XML_CheckSerialised(xmlDocPtr doc, const std::string& text) {
  if (!doc) return false;
  xmlInitParser();
  return TreeHolds(doc) && TextReadsBack(text);
}

bool XML_TextToWrite(xmlDocPtr doc, EFileKind kind, std::string& text, WriteCheck& check) {
  if (kind == EFileKind::Durable) return XML_Serialise(doc, text);
  if (!XML_Dump(doc, text)) return false;
  check = [doc, &text] { return XML_CheckSerialised(doc, text); };
  return true;
}

bool XML_Serialise(xmlDocPtr doc, std::string& text) {
  if (!doc) return false;
  xmlInitParser();
  // Refused before it is serialised.
  if (!TreeHolds(doc)) return false;
  std::string serialised;
  if (!XML_Dump(doc, serialised) || !TextReadsBack(serialised)) return false;
  text = std::move(serialised);
  return true;
}

xmlNodePtr XML_FindNode(const char* ANodeName, xmlNodePtr ANode, bool ARecurrent) {
  if (!ANodeName) return nullptr;
  for (xmlNodePtr node = ANode; node; node = node->next) {
    if (NameIs(node, ANodeName)) return node;
    if (ARecurrent) {
      for (xmlNodePtr child = node->children; child; child = child->next)
        if (NameIs(child, ANodeName)) return child;
    }
  }
  return nullptr;
}

xmlNodePtr XML_FindPropertyNode(const char* ANodeName, xmlNodePtr ANode, const char* APropName,
                                const char* APropVal) {
  if (!ANodeName || !APropName || !APropVal) return nullptr;
  for (xmlNodePtr node = XML_FindNode(ANodeName, ANode, false); node;
       node = XML_FindNode(ANodeName, node->next, false)) {
    xmlChar* value = GetProp(node, APropName);
    if (!value) continue;
    const bool match = strcmp(reinterpret_cast<const char*>(value), APropVal) == 0;
    xmlFree(value);
    if (match) return node;
  }
  return nullptr;
}

xmlNodePtr XML_FindPropertyNode(const char* ANodeName, xmlNodePtr ANode, const char* APropName,
                                const char* APropVal, int skip) {
  if (skip <= 0) return XML_FindPropertyNode(ANodeName, ANode, APropName, APropVal);
  if (!ANode || !ANodeName) return nullptr;
  xmlNodePtr start = ANode->next;
  for (int k = 0; k < skip; ++k) {
    xmlNodePtr passed = XML_FindNode(ANodeName, start, false);
    if (!passed) return nullptr;
    start = passed->next;
  }
  return XML_FindPropertyNode(ANodeName, start, APropName, APropVal);
}

int xml2int(xmlNodePtr node, const char* prop, int Default) {
  return TakeNumber(GetProp(node, prop), Default, ToInt);
}

long xml2long(xmlNodePtr node, const char* prop, long Default) {
  return TakeNumber(GetProp(node, prop), Default, ToLong);
}

float xml2float(xmlNodePtr node, const char* prop, float Default) {
  return TakeNumber(GetProp(node, prop), Default, ToFloat);
}

int xml2hexint(xmlNodePtr node, const char* prop, int Default) {
  xmlChar* value = GetProp(node, prop);
  if (!value) return Default;
  return string2num<int>(TakeString(value), std::hex);
}

std::string xml2string(xmlNodePtr node, const char* prop, const std::string& Default) {
  xmlChar* value = GetProp(node, prop);
  if (!value) return Default;
  return TakeString(value);
}

int xml2int_nodeval(xmlNodePtr node, int Default) {
  if (!node) return Default;
  return TakeNumber(xmlNodeGetContent(node), Default, ToInt);
}

std::string xml2string_nodeval(xmlNodePtr node, const std::string& Default) {
  if (!node) return Default;
  xmlChar* value = xmlNodeGetContent(node);
  if (!value) return Default;
  return TakeString(value);
}

xmlDocPtr xmlNewDocument_checking(const std::string& AFilePath, const std::string& AEncoding) {
  XML_InitOnce();
  if (!AFilePath.empty() && FileExists(AFilePath)) {
    xmlDocPtr doc =
        XML_ReadFile(AFilePath, AEncoding.empty() ? nullptr : AEncoding.c_str());
    if (doc) return doc;
  }
  return xmlNewDoc(X("1.0"));
}

xmlNodePtr xmlCreateRootNode_checking(xmlDocPtr Adoc, const char* Aname) {
  if (!Adoc || !Aname) return nullptr;
  if (xmlNodePtr found = XML_FindNode(Aname, xmlDocGetRootElement(Adoc), false)) return found;
  xmlNodePtr root = xmlNewDocNode(Adoc, nullptr, X(Aname), nullptr);
  if (!root) return nullptr;
  if (xmlNodePtr old = xmlDocSetRootElement(Adoc, root)) xmlFreeNode(old);
  return root;
}

xmlNodePtr xmlCreateNode_checking(xmlNodePtr AParentNode, const char* Aname, const char* Acontent) {
  if (!Aname) return nullptr;
  if (!AParentNode) return xmlNewNode(nullptr, X(Aname));
  if (xmlNodePtr found = XML_FindNode(Aname, AParentNode->children, false)) return found;
  return xmlNewTextChild(AParentNode, nullptr, X(Aname), Acontent ? X(Acontent) : nullptr);
}

xmlChar* xmlWriterVSprintf(const char* format, va_list argptr) {
  if (!format) return nullptr;
  size_t size = kFormatStep;
  int errors = 0;
  for (;;) {
    auto* buf = static_cast<xmlChar*>(xmlMalloc(size));
    if (!buf) return nullptr;
    va_list args;
    va_copy(args, argptr);  // every attempt formats from the original arguments
    const int n = vsnprintf(reinterpret_cast<char*>(buf), size, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < size - 1) return buf;
    xmlFree(buf);
    if (n < 0) {
      if (++errors > kFormatErrorRetries) return nullptr;
      size += kFormatStep;
    } else {
      // Jump straight to the step that leaves a byte to spare.
      const size_t need = static_cast<size_t>(n) + 2;
      size = (need + kFormatStep - 1) / kFormatStep * kFormatStep;
    }
    if (size > kFormatLimit) return nullptr;
  }
}

int xmlWriteVFormatAttribute(xmlNodePtr Anode, const char* name, const char* format,
                             va_list argptr) {
  if (!Anode) return -1;
  if (!name || !format) return 0;
  // Most values are short: formatted on the stack, without a heap copy.
  char small[256];
  va_list args;
  va_copy(args, argptr);
  const int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) return xmlSetProp(Anode, X(name), X(small)) ? 1 : 0;
  xmlChar* text = xmlWriterVSprintf(format, argptr);
  if (!text) return 0;
  const xmlAttrPtr attr = xmlSetProp(Anode, X(name), text);
  xmlFree(text);
  return attr ? 1 : 0;
}

int xmlWriteFormatAttribute(xmlNodePtr Anode, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = xmlWriteVFormatAttribute(Anode, name, format, args);
  va_end(args);
  return result;
}
