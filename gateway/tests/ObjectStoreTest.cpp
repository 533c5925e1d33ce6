/*
 * Tests the clipboard and the trash, which share one store. Each entry copies the editor's current
 * selection files into the store folder under a numbered name and lists them in an XML index with
 * a count and one Object element per entry. The fixture writes the selection files as the editor
 * would and reads the index back, checking ids, file names, the count and the files on disk. The
 * cases cover adding up to five entries with the oldest dropped, removing by id, emptying, a
 * missing selection, bad indexes and counts that do not match the entries.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "EditorPaths.h"
#include "GatewayDataRoot.h"
#include "JsonWriter.h"
#include "TempDir.h"
#include "XmlAccess.h"
#include "clipboard.h"
#include "trash.h"

namespace fs = std::filesystem;

namespace {

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder that holds the selection files and both stores.
    work_ = TMP_PATH + "/editor/";
    Select("first");
    jsonOutput.Clear();
  }
  void TearDown() override { jsonOutput.Clear(); }
  // The selection files as the manager writes them.
  void Select(const std::string& tag) {
    tvqtest::WriteFile(work_ + "Object.tmp", "<TVQ_PrinterProjectObject><Object ObjectName=\"" + tag +
                                                 "\"/></TVQ_PrinterProjectObject>\n");
    // The preview file, which the store keeps under a .png name.
    tvqtest::WriteFile(work_ + "Object.prv", "PNG " + tag);
  }
  // "id:file" of each entry, then the count, e.g. "0 1 | 2"; checks the files of each listed id.
  std::string Index(const std::string& folder, const std::string& index) {
    const XmlDocOwner doc(XML_ReadFile(work_ + folder + index));
    if (!doc) return "unreadable";
    const xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::string ids;
    const xmlNodePtr content = XML_FindNode(folder == "trash/" ? "Trash_content" : "Clipboard_content",
                                            root->children, false);
    int objects = 0;
    for (xmlNodePtr n = content->children; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      ++objects;
      const std::string id = xml2string(n, "id", "?");
      // Each entry's file names follow from its id, and its .tmp file must exist.
      EXPECT_EQ(xml2string(n, "file", ""), id + "_Object.tmp");
      EXPECT_EQ(xml2string(n, "image", ""), id + "_Object.png");
      EXPECT_TRUE(fs::exists(work_ + folder + id + "_Object.tmp")) << id;
      ids += id + " ";
    }
    const xmlNodePtr info = XML_FindNode(folder == "trash/" ? "Trash_info" : "Clipboard_info", root->children, false);
    // The written count must equal the number of entries listed.
    EXPECT_EQ(xml2int(info, "ElementsCount", -1), objects);
    return ids + "| " + std::to_string(objects);
  }
  // Counts the entry files in a store folder, including files left from removed entries.
  size_t EntryFiles(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(work_ + folder)) {
      const std::string name = e.path().filename();
      if (name.ends_with("_Object.tmp") || name.ends_with("_Object.png")) ++n;
    }
    return n;
  }
  tvqtest::GatewayDataRoot root_{"tvq_store"};
  std::string work_;
};

TEST_F(StoreTest, AddRemoveEmpty) {
  Clipboard clip;
  EXPECT_EQ(clip.IndexPath(), work_ + "clipboard//clipboard.tmp");
  // A missing index is an empty store; nothing is created by reading or removing.
  EXPECT_EQ(clip.RemoveFromClipboard(0), 0);
  EXPECT_EQ(clip.EmptyClipboard(), 0);
  EXPECT_FALSE(fs::exists(work_ + "clipboard"));

  const struct {
    const char* step;
    char op;  // a: add, r: remove id, f: remove the oldest, e: empty
    int id;
    int result;
    const char* index;
    size_t files;
  } steps[] = {
      {"first add makes the folder and index", 'a', 0, 1, "0 | 1", 2},
      {"second", 'a', 0, 2, "0 1 | 2", 4},
      {"third", 'a', 0, 3, "0 1 2 | 3", 6},
      {"fourth", 'a', 0, 4, "0 1 2 3 | 4", 8},
      {"fifth fills", 'a', 0, 5, "0 1 2 3 4 | 5", 10},
      {"sixth drops entry 0 and its files", 'a', 0, 5, "1 2 3 4 5 | 5", 10},
      {"remove the newest", 'r', 5, 4, "1 2 3 4 | 4", 10},
      {"its id comes back", 'a', 0, 5, "1 2 3 4 5 | 5", 10},
      {"unknown id", 'r', 9, 5, "1 2 3 4 5 | 5", 10},
      {"negative id", 'r', -1, 5, "1 2 3 4 5 | 5", 10},
      {"remove a middle one: files stay", 'r', 3, 4, "1 2 4 5 | 4", 10},
      {"the oldest", 'f', 0, -1, "2 4 5 | 3", 8},
      {"empty three entries: six files", 'e', 0, 0, "| 0", 2},
      {"empty again", 'e', 0, 0, "| 0", 2},
      {"after emptying: id 0", 'a', 0, 1, "0 | 1", 4},
  };
  // The steps run in order on one clipboard, each after a fresh selection. An add returns the new
  // count and takes the id after the newest, or 0 when the store is empty. At five entries an add
  // drops the oldest entry with its files. Removing by id returns the count, which is unchanged
  // for an unknown or negative id, and keeps the files. Removing the oldest and emptying delete
  // the files of the listed entries.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    Select(s.step);
    int result = -1;
    switch (s.op) {
      case 'a': result = clip.CopyToClipboard(); break;
      case 'r': result = clip.RemoveFromClipboard(s.id); break;
      // This call returns nothing, so result keeps -1, which the step expects.
      case 'f': clip.RemoveFirstObjectFromClipboard(); break;
      case 'e': result = clip.EmptyClipboard(); break;
    }
    EXPECT_FALSE(clip.Failed());
    EXPECT_EQ(result, s.result);
    EXPECT_EQ(Index("clipboard/", "clipboard.tmp"), s.index);
    // Files left from removed entries stay until overwritten.
    EXPECT_EQ(EntryFiles("clipboard/"), s.files);
  }
  // Each entry is a byte copy of the selection files at the time.
  EXPECT_EQ(tvqtest::ReadFile(work_ + "clipboard/0_Object.tmp"), tvqtest::ReadFile(work_ + "Object.tmp"));
  EXPECT_EQ(tvqtest::ReadFile(work_ + "clipboard/0_Object.png"), "PNG after emptying: id 0");
  // The trash is the same store in its own folder.
  Trash trash;
  EXPECT_EQ(trash.MoveToTrash(), 1);
  EXPECT_EQ(Index("trash/", "trash.tmp"), "0 | 1");
  const std::string xml = tvqtest::ReadFile(work_ + "trash/trash.tmp");
  // The trash index is indented XML with its own root and element names.
  EXPECT_NE(xml.find("<TVQ_PrinterTrash>\n  <Trash_info ElementsCount=\"1\"/>\n  <Trash_content>\n"
                     "    <Object id=\"0\" file=\"0_Object.tmp\" image=\"0_Object.png\"/>"),
            std::string::npos)
      << xml;
}

// When Object.tmp or Object.prv is missing, nothing is added: the count stays 1, Failed() is set,
// and the index and entry files are unchanged.
TEST_F(StoreTest, MissingSelectionAddsNothing) {
  Trash trash;
  EXPECT_EQ(trash.MoveToTrash(), 1);
  for (const char* missing : {"Object.tmp", "Object.prv"}) {
    SCOPED_TRACE(missing);
    Select("again");
    fs::remove(work_ + missing);
    const std::string before = tvqtest::ReadFile(trash.IndexPath());
    EXPECT_EQ(trash.MoveToTrash(), 1);
    EXPECT_TRUE(trash.Failed());
    EXPECT_EQ(tvqtest::ReadFile(trash.IndexPath()), before);
    EXPECT_EQ(EntryFiles("trash/"), 2u);
  }
}

// An index that does not parse, has another root, or lacks the info or content element makes every
// operation return -1 and set Failed(). The file keeps its bytes, and no entry file is made.
TEST_F(StoreTest, BadIndexIsNeverWritten) {
  const std::string folder = work_ + "trash/";
  fs::create_directories(folder);
  const struct {
    const char* name;
    const char* index;
  } cases[] = {
      {"does not parse", "<TVQ_PrinterTrash><Trash_info"},
      {"another root", "<TVQ_PrinterClipboard><Trash_info/><Trash_content/></TVQ_PrinterClipboard>"},
      {"no information element", "<TVQ_PrinterTrash><Trash_content/></TVQ_PrinterTrash>"},
      {"no content element", "<TVQ_PrinterTrash><Trash_info ElementsCount=\"0\"/></TVQ_PrinterTrash>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tvqtest::WriteFile(folder + "trash.tmp", c.index);
    Trash trash;
    EXPECT_EQ(trash.MoveToTrash(), -1);
    EXPECT_TRUE(trash.Failed());
    EXPECT_EQ(trash.RemoveFromTrash(0), -1);
    EXPECT_TRUE(trash.Failed());
    EXPECT_EQ(trash.EmptyTrash(), -1);
    trash.RemoveFirstObjectFromTrash();
    EXPECT_TRUE(trash.Failed());
    EXPECT_EQ(tvqtest::ReadFile(folder + "trash.tmp"), c.index);
    EXPECT_EQ(EntryFiles("trash/"), 0u);
  }
}

// The count attribute is not relied on: the next id and the count written come from the listed
// entries. For example, a count of 7 with only entry 3 listed gives ids 3 and 4 and a count of 2.
TEST_F(StoreTest, CountsAndIdsOutOfLineAreSafe) {
  const std::string folder = work_ + "clipboard/";
  fs::create_directories(folder);
  const auto entry = [](const char* id) {
    return std::string("<Object id=\"") + id + "\" file=\"" + id + "_Object.tmp\" image=\"" + id + "_Object.png\"/>";
  };
  const struct {
    const char* name;
    const char* count;
    std::string entries;
    char op;
    int result;
    const char* index;  // ids and count after the step
  } cases[] = {
      {"count above the entries: emptying removes what exists", "9", entry("0") + entry("1"), 'e', 0, "| 0"},
      {"count below the entries: emptying removes them all", "1", entry("0") + entry("1"), 'e', 0, "| 0"},
      {"count above max with one entry: taken from the entries", "7", entry("3"), 'a', 2, "3 4 | 2"},
      {"a full store by its entries", "2", entry("0") + entry("1") + entry("2") + entry("3") + entry("4"), 'a', 5,
       "1 2 3 4 5 | 5"},
      {"negative count", "-4", entry("0"), 'a', 2, "0 1 | 2"},
      {"huge id: the next is 0", "1", entry("99999999999"), 'a', 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a folder holding only old files for ids 0 to 4, whether or not the
    // index lists them.
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    for (const char* id : {"0", "1", "2", "3", "4"}) {
      tvqtest::WriteFile(folder + id + "_Object.tmp", "old");
      tvqtest::WriteFile(folder + id + "_Object.png", "old");
    }
    tvqtest::WriteFile(folder + "clipboard.tmp", std::string("<TVQ_PrinterClipboard><Clipboard_info ElementsCount=\"") +
                                                     c.count + "\"/><Clipboard_content>" + c.entries +
                                                     "</Clipboard_content></TVQ_PrinterClipboard>");
    Clipboard clip;
    const int result = c.op == 'e' ? clip.EmptyClipboard() : clip.CopyToClipboard();
    EXPECT_FALSE(clip.Failed());
    EXPECT_EQ(result, c.result);
    // An empty expected index means the index is not checked.
    if (*c.index) {
      EXPECT_EQ(Index("clipboard/", "clipboard.tmp"), c.index);
    }
  }
}

}  // namespace
