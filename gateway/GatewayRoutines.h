// Process state and the small routines shared by the web command handlers.
#pragma once

#include <libxml/tree.h>

#include <span>
#include <string>

// The command number read by the entry.
extern int CMD;

// The document a handler read last (object file, short-info file ...). Replacing
// it frees the one before; the entry frees the last one.
extern xmlDocPtr doc;
void SetDoc(xmlDocPtr newDoc);

// The first `Object` of the object file under its root `TVQ_PrinterProjectObject`,
// read into `doc`. With `create` clear, a file that cannot be parsed appends
// `Status` "Could not parse XML file"; with it set, such a file gives an empty
// document. A missing root gives null.
xmlNodePtr GetObjectXMLNode(bool create);

// The `ProjectSettings` element of the short-info file (root `TVQ_PrinterProject`),
// read into `doc`; null when it cannot be read.
xmlNodePtr GetProjectXMLNode();

// True when `text` equals one of the entries, looked at in order up to the first
// empty entry that does not equal it.
bool in_array(const std::string& text, std::span<const std::string> list);

// Writes the text (and a line feed) into the printer's beeper file through the
// one driver-file writer; nothing happens when it cannot be opened. The file is
// never created.
void Beeper(const std::string& text);

// True when `name` is longer than `ext` and the first occurrence of `ext` ends it.
bool CheckExt(const std::string& name, const std::string& ext);

// Widens a text byte by byte.
void StringToWString(std::u16string& wide, const std::string& text);

// True when XML can hold `text` (XML_CanHold) and it holds no tab or line break
// either: text that an XML attribute keeps as it stands.
bool PlainText(const std::string& text);
