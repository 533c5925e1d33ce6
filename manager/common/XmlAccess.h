// Thin access layer over libxml2's tree interface used by every XML file reader
// and writer. Names and values are UTF-8 compared byte for byte.
//
// Parsing never substitutes entities, never loads a DTD and never touches the
// network. libxml2's global state is set up once (XML_InitOnce) and released
// once at process exit: callers never call xmlCleanupParser themselves.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdarg>
#include <ios>
#include <memory>
#include <sstream>
#include <string>

#include "Files.h"

// Initialises libxml2 once and registers its cleanup to run at exit.
void XML_InitOnce();

// Parses a file / a memory buffer / an open file with safe options; null when it
// cannot be parsed. The parser's errors go to the error sink, never to stderr.
xmlDocPtr XML_ReadFile(const std::string& path, const char* encoding = "UTF-8");
xmlDocPtr XML_ReadMemory(const std::string& data, const char* encoding = "UTF-8");
// The same for a document that stays with the thread that parses it (a file that
// one program reads and edits over and over): its names come from the thread's
// kept dictionary and short texts lie in their nodes, which costs less memory work.
xmlDocPtr XML_ReadMemoryInThread(const std::string& data);
xmlDocPtr XML_ReadFd(int fd, const char* encoding = "UTF-8");
// Opens `relativePath` beneath `folder` (OpenConfined) and parses it through the descriptor.
xmlDocPtr XML_ReadConfined(const std::string& folder, const std::string& relativePath,
                           const char* encoding = "UTF-8");

// Where the parser's error texts go (the manager's log); null drops them.
using XmlErrorSink = void (*)(const std::string& text);
void XML_SetErrorSink(XmlErrorSink sink);

// True when XML 1.0 can hold the text as it stands: well-formed UTF-8 (no overlong
// form, no encoded surrogate, nothing above U+10FFFF), no control character below
// U+0020 but tab, line feed and carriage return (NUL included), neither U+FFFE nor
// U+FFFF. DEL and every other character pass.
bool XML_CanHold(const std::string& text);
bool XML_CanHold(const char* text, size_t length);

// A project path the manager takes (relative to the data root `rootPath`): text
// XML can hold, since project, settings and statistics files name it, that stays
// inside the data root (PathIsConfined: no "..", not absolute, no link leading out).
bool ProjectPathAllowed(const std::string& rootPath, const std::string& path);

// Serialises the document in UTF-8 with two-blank indentation and writes it with
// WriteFileAtomic (the checks as XML_TextToWrite says). 0 on success, -1 on
// failure (the old file stays intact).
int XML_SaveAtomic(xmlDocPtr doc, const std::string& path, EFileKind kind = EFileKind::Durable);
// The document as XML_SaveAtomic writes it; false when it cannot be serialised.
// Every XML file is written from this text, and it is checked here: a document
// holding a name or value that XML_CanHold refuses is refused before it is
// serialised, and the text must parse back (the bytes written are exactly these).
// Does not register libxml2's cleanup (usable from a library that is unloaded).
bool XML_Serialise(xmlDocPtr doc, std::string& text);
// The document's text as XML_Serialise makes it, without its checks (for a work
// file that may already hold it); false when libxml2 makes no text.
bool XML_Dump(xmlDocPtr doc, std::string& text);
// The checks of XML_Serialise on the document and the text XML_Dump made of it:
// true when both pass (a refusal is reported as XML_Serialise reports it).
bool XML_CheckSerialised(xmlDocPtr doc, const std::string& text);
// The text of the document for a write of that kind (WriteFileAt): a durable
// file's is checked here (XML_Serialise); a work file's is only made, and
// `check` (which refers to `text`: keep it as it is until the write) runs the
// checks when the write finds the file holding other bytes, so that an
// unchanged work file costs no check and no read-back. False when refused.
bool XML_TextToWrite(xmlDocPtr doc, EFileKind kind, std::string& text, WriteCheck& check);
// True when the text parses as a whole document (the read-back of XML_Serialise;
// also the check for a file copied byte for byte).
bool XML_ReadsBack(const std::string& text);
// The same beneath `folder` (WriteFileConfined), making missing folders when asked.
int XML_SaveConfined(xmlDocPtr doc, const std::string& folder, const std::string& relativePath,
                     bool makeFolders = false, EFileKind kind = EFileKind::Durable);

// First element named `ANodeName` among `ANode` and its following siblings; with
// `ARecurrent` the direct children of each non-matching node are examined right
// after it (one level only). Null when nothing matches.
xmlNodePtr XML_FindNode(const char* ANodeName, xmlNodePtr ANode, bool ARecurrent);

// First element named `ANodeName` among `ANode` and its following siblings whose
// attribute `APropName` exists and equals `APropVal` exactly.
xmlNodePtr XML_FindPropertyNode(const char* ANodeName, xmlNodePtr ANode, const char* APropName,
                                const char* APropVal);

// The same with a skip count: with skip n > 0 the start node itself is not looked
// at, the first n elements named `ANodeName` that follow it are passed over and
// the search starts at the next one. Skip 0 (or below) is the form above.
xmlNodePtr XML_FindPropertyNode(const char* ANodeName, xmlNodePtr ANode, const char* APropName,
                                const char* APropVal, int skip);

// Attribute readers: `Default` when the node or the attribute is missing; an empty
// attribute reads as 0 / 0.0 / "". Numbers follow atoi / atol / atof semantics.
// xml2long uses the platform's long (64 bits here; the values written by the
// system are 32-bit).
int xml2int(xmlNodePtr node, const char* prop, int Default);
long xml2long(xmlNodePtr node, const char* prop, long Default);
float xml2float(xmlNodePtr node, const char* prop, float Default);
int xml2hexint(xmlNodePtr node, const char* prop, int Default);
std::string xml2string(xmlNodePtr node, const char* prop, const std::string& Default);

// Element-text readers: the element's whole text content; `Default` when there is
// none (also for a null node).
int xml2int_nodeval(xmlNodePtr node, int Default);
std::string xml2string_nodeval(xmlNodePtr node, const std::string& Default);

// One number read from `s` with the base manipulator `f` (std::dec, std::hex, ...);
// 0 for an empty text, for text that does not begin with a number and for a number
// outside T's range.
template <typename T>
T string2num(const std::string& s, std::ios_base& (*f)(std::ios_base&)) {
  if (s.empty()) return 0;
  std::istringstream iss(s);
  T value = 0;
  if (!(iss >> f >> value)) return 0;
  return value;
}

// The parsed file, or a new empty document (version "1.0") when the path is empty,
// the file is missing or it cannot be parsed. The caller owns the document.
xmlDocPtr xmlNewDocument_checking(const std::string& AFilePath, const std::string& AEncoding);

// The root element named `Aname` (the root or a following sibling), else a new root
// element of that name replacing any other root. Null for a null document.
xmlNodePtr xmlCreateRootNode_checking(xmlDocPtr Adoc, const char* Aname);

// The first direct child element named `Aname` (left unchanged), else a new child
// appended with `Acontent` as its text (escaped; null gives an empty element).
// With a null parent: a new element belonging to no document.
xmlNodePtr xmlCreateNode_checking(xmlNodePtr AParentNode, const char* Aname, const char* Acontent);

// Sets the attribute `name` to the printf-formatted text (replacing an existing
// value). -1 for a null node, 0 when formatting failed (nothing written), 1 when
// the attribute was written.
int xmlWriteFormatAttribute(xmlNodePtr Anode, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int xmlWriteVFormatAttribute(xmlNodePtr Anode, const char* name, const char* format,
                             va_list argptr);

// Formats into a buffer that starts at 1024 bytes and grows by 1024 until the text
// fits with a byte to spare. Null when memory runs out, when the formatter keeps
// failing, or beyond 1 MiB. Free the result with xmlFree.
xmlChar* xmlWriterVSprintf(const char* format, va_list argptr);

// Owner of a document: frees it with xmlFreeDoc.
struct XmlDocFree {
  void operator()(xmlDocPtr doc) const {
    if (doc) xmlFreeDoc(doc);
  }
};
using XmlDocOwner = std::unique_ptr<xmlDoc, XmlDocFree>;
