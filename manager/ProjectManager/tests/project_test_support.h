#pragma once
// Stand-ins for the label object classes and the variable fields, so that the
// project container and the render cycle can be driven without them.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GlobalPrefs.h"
#include "PrinterBitmap.h"
#include "Project.h"
#include "Renderable.h"
#include "VariableFieldsManager.h"

namespace projecttest {

// The driver's print-buffer memory, played by the heap: blocks handed out by
// address and size, and releases that do not match one.
inline std::map<void*, int> gBlocks;
inline int gAllocFailures = 0;

inline void* FakeAlloc(int operation, int size, void* pointer)
{
    if (operation > 0) {
        if (size <= 0)
            return nullptr;
        void* block = std::malloc(static_cast<size_t>(size));
        gBlocks[block] = size;
        return block;
    }
    auto it = gBlocks.find(pointer);
    if (it == gBlocks.end() || it->second != size)
        ++gAllocFailures;
    else
        gBlocks.erase(it);
    std::free(pointer);
    return pointer;
}

// A label object that draws a dot pattern derived from its text. With autosize
// its box follows the text: 6 dots per character (at least 4) by 5 + the text
// length modulo 7 times 3. Like the real objects it keeps a cached drawing that
// is rebuilt when Refresh is set, and combines it with the raster when
// transparent, replaces its box otherwise.
class TestObject : public Renderable {
public:
    TestObject(const char* AType, int Ax, int Ay, int Aw, int Ah) : Renderable(Ax, Ay, Aw, Ah)
    {
        ObjectType = AType;
    }

    void AutoSizeObject() override
    {
        ++autoSizes;
        if (autosize == 1 && !Text.empty()) {
            width = std::max<int>(4, 6 * static_cast<int>(Text.size()));
            height = 5 + static_cast<int>(Text.size() % 7) * 3;
        }
        SetConstraints();
    }

    int RenderObject(PrinterBitmap* Abmp, char) override
    {
        ++renders;
        if (Abmp == nullptr || !Abmp->HasStorage())
            return -1;
        uint32_t seed = 2166136261u;
        for (char16_t c : Text)
            seed = (seed ^ c) * 16777619u;
        for (int x = 0; x < std::min(width, Abmp->width); ++x)
            for (int y = 0; y < std::min(height, Abmp->height); ++y) {
                const uint32_t v = (seed ^ (static_cast<uint32_t>(x) * 73856093u) ^
                                    (static_cast<uint32_t>(y) * 19349663u)) * 2654435761u;
                Abmp->image[x][y] = (v >> 29) & 1;
            }
        return 0;
    }

    void RenderIt(PrinterBitmap* Abmp) override
    {
        ++draws;
        if (CasheBitmap != nullptr && Refresh) {
            delete CasheBitmap;
            CasheBitmap = nullptr;
        }
        if (CasheBitmap == nullptr) {
            AutoSizeObject();
            CasheBitmap = new PrinterBitmap(width, height, nullptr);
            Refresh = true;
        }
        if (Refresh)
            RenderObject(CasheBitmap, 0);
        if (Abmp != nullptr && CasheBitmap->HasStorage())
            Abmp->CopyBitmap(CasheBitmap, xpos, ypos, Color_Back, Color_Text,
                             transparent ? 1 : 0);
        Refresh = false;
        if (VarFieldsManager)
            VarFieldsManager->RenderingAfter();
    }

    void RefreshIt() override
    {
        if (VarFieldsManager)
            VarFieldsManager->RenderingBefore();
    }

    int XML_Load(xmlNodePtr) override { return -1; }
    int XML_Save(xmlNodePtr, int) override { return -1; }
    int XML_SaveShortInfo(xmlNodePtr, int) override { return -1; }

    int draws = 0;       // RenderIt calls
    int renders = 0;     // RenderObject calls
    int autoSizes = 0;
    int Dir = 0;         // shapes: direction of the drawn corners
};

class TestLinkedText : public TestObject, public QTextLinkData {
public:
    TestLinkedText(int Ax, int Ay, int Aw, int Ah) : TestObject("TextObject", Ax, Ay, Aw, Ah) {}
};

class TestMarker : public TestObject, public QMarkerData {
public:
    TestMarker(int Ax, int Ay, int Aw, int Ah, int AType)
        : TestObject("SpecialObject", Ax, Ay, Aw, Ah)
    {
        Type = AType;
        PozX = Ax;
    }
};

// A variable field whose text is a function of its step: texts[step % size], or
// when texts is empty a text of pseudo-random length made from seed and step.
class FakeField : public QVariableFieldsManager {
public:
    explicit FakeField(Renderable* AParent, std::vector<std::u16string> ATexts = {},
                       uint32_t ASeed = 1)
        : QVariableFieldsManager(AParent), texts(std::move(ATexts)), seed(ASeed)
    {
    }
    ~FakeField() override { ++destroyed; }

    std::u16string TextAt(int s) const
    {
        if (!texts.empty())
            return texts[static_cast<size_t>(s) % texts.size()];
        uint32_t v = (seed * 2654435761u) ^ (static_cast<uint32_t>(s) * 40503u);
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        std::u16string t;
        const int len = 1 + static_cast<int>(v % 9);
        for (int i = 0; i < len; ++i)
            t.push_back(static_cast<char16_t>(u'a' + (v >> (i % 16)) % 26));
        return t;
    }

    int XML_Load(xmlNodePtr) override { return 0; }
    int XML_Save(xmlNodePtr) override { return 0; }
    int XML_SaveShortInfo(xmlNodePtr) override { return 0; }
    std::string GetPreview() override { return "preview " + std::to_string(step); }
    void RenderingBefore() override
    {
        Parent->Refresh = VF_SetObjectText(TextAt(step), true);
        if (!readyAt.empty())
            VariableFieldIsReadyToPrint = readyAt[static_cast<size_t>(step) % readyAt.size()];
    }
    void RenderingAfter() override
    {
        PreviousDim[static_cast<int>(GlobalPrefs.BitmapIndex)] = {Parent->width, Parent->height};
    }
    int VF_First() override
    {
        ++firsts;
        step = 0;
        if (clearsDoubleBuffering)
            DoubleBuffering = false;
        return 0;
    }
    int VF_Next(int AMode) override
    {
        nextModes.push_back(AMode);
        ++step;
        return 0;
    }
    int VF_Store() override { ++stores; return 0; }
    int VF_Reset() override { ++resets; return 0; }
    int VF_Finish() override { ++finishes; return 0; }

    std::vector<std::u16string> texts;
    uint32_t seed;
    int step = 0;
    bool clearsDoubleBuffering = false;
    std::vector<bool> readyAt;   // readiness by step; empty: always ready
    int firsts = 0, stores = 0, resets = 0, finishes = 0;
    std::vector<int> nextModes;
    static inline int destroyed = 0;
};

// A field fed by a device port.
class FakeComPortField : public FakeField, public QComPortFieldData {
public:
    FakeComPortField(Renderable* AParent, int ADescriptor) : FakeField(AParent, {u"port"}),
                                                            descriptor(ADescriptor)
    {
    }
    int GetComPortDescriptor() const override { return descriptor; }
    int GetDataFromComPort(int PrinterStatus) override
    {
        statuses.push_back(PrinterStatus);
        return 0;
    }
    int AcceptClientConnection() override { return ++accepts; }
    bool LabelTakesData() const override { return true; }

    // Sets message field i (0 first) to the UTF-8 text.
    void SetData(int i, const std::string& utf8)
    {
        std::memset(SeparatedDataBuff[i], 0, SeparatedDataSize);
        std::memcpy(SeparatedDataBuff[i], utf8.data(), std::min<size_t>(utf8.size(), 521));
    }

    int descriptor;
    int accepts = 0;
    std::vector<int> statuses;
};

// The project with factories that make test objects with the default boxes.
class TestProject : public QProject {
public:
    TestProject(int w, int h, char mode, TCustomMemMgr mgr = nullptr) : QProject(w, h, mode, mgr) {}

    int CW() const { return CurrentBitmap ? CurrentBitmap->width : 0; }
    int CH() const { return CurrentBitmap ? CurrentBitmap->height : 0; }

    Renderable* Bind(TestObject* o, int id)
    {
        o->ParentBitmap = &CurrentBitmap;
        o->ObjectID = id;
        return o;
    }
    Renderable* newTextObject(xmlNodePtr, int id) override
    {
        return Bind(new TestLinkedText(0, 0, CW() / 2, CH() / 2), id);
    }
    Renderable* newImageObject(xmlNodePtr, int id) override
    {
        return Bind(new TestObject("ImageObject", 0, 0, CW() / 2, CH() / 2), id);
    }
    Renderable* newBarcodeObject(xmlNodePtr, int id) override
    {
        return Bind(new TestObject("BarcodeObject", 0, 0, 200, 200), id);
    }
    Renderable* newShapeObject(xmlNodePtr, int id, int Ax, int Ay, int Bx, int By, int) override
    {
        int w = 0, h = 0, dir = 0;
        ShapeBoxFromCorners(Ax, Ay, Bx, By, w, h, dir);
        auto* o = new TestObject("ShapeObject", 0, 0, w, h);
        o->Dir = dir;
        return Bind(o, id);
    }
    Renderable* newSpecialObject(xmlNodePtr, int id, int Ax, int, int, int, int Type) override
    {
        return Bind(new TestMarker(0, 0, SpecialObjectWidth(Ax), CH(), Type), id);
    }

    // Appends a ready-made object as the loader does: bound, appended, renumbered.
    template <class T>
    T* Add(T* o)
    {
        Bind(o, static_cast<int>(objects.size()));
        objects.push_back(o);
        RefreshObjectIDs();
        return o;
    }
    TestObject* At(int i) { return static_cast<TestObject*>(objects.at(static_cast<size_t>(i))); }
};

}  // namespace projecttest
