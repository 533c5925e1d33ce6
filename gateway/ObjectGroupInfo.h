// The object group answer: the current selection as the manager last wrote it
// into the object file, with the rectangles of the objects it is linked with
// taken from the short-info file.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "JsonWriter.h"

// Appends to jsonOutput `Status` "OK", `Group` {x, y, w, h} and `ObjectList`
// (one entry per element of `Object.tmp` from its first `Object` on). An object
// file that cannot be parsed appends `Status` "Could not parse XML file"; one
// without the root `TVQ_PrinterProjectObject` appends nothing. When the list is
// not empty and `Project.tmp` is missing or has no root `TVQ_PrinterProject`,
// only `Status` "Error" is appended.
void SendObjectGroupInfo();

// Appends to `entry` the array `LinkedObjectsList`: {x, y, w, h} of every element
// of `Project.tmp` (from its first `Object` on) whose `LinkedToObject` equals
// `name`. Empty when there is none or the file cannot be read.
void ListLinkedObjects(QJsonNode& entry, const std::string& name);

// The same over a short-info document already read (its root element; null
// gives the empty array).
void ListLinkedObjects(QJsonNode& entry, const std::string& name, xmlNodePtr projectRoot);

// The element named `name` that is the document's root or one of its children; null when none.
xmlNodePtr FindRootElement(xmlDocPtr document, const char* name);
