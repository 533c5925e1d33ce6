// Render cycle of the project: print bitmaps, the three render modes with the
// partial redraw, the double-buffered print start, previews and the dispatch of
// the variable-field steps.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "Conversions.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PNG_Bitmap.h"
#include "Project.h"
#include "VariableFieldsManager.h"

namespace {
// The boxes share at least one pixel (empty boxes share none).
bool BoxesOverlap(const QBox& a, const QBox& b) {
    const QBox& L = (b.x < a.x) ? b : a;
    const QBox& R = (&L == &a) ? b : a;
    const QBox& T = (R.y < L.y) ? R : L;
    const QBox& U = (&T == &L) ? R : L;
    return static_cast<int64_t>(R.x) - L.x < L.w && static_cast<int64_t>(U.y) - T.y < T.h &&
           a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0;
}

bool BoxContains(const QBox& outer, const QBox& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           static_cast<int64_t>(inner.x) + inner.w <= static_cast<int64_t>(outer.x) + outer.w &&
           static_cast<int64_t>(inner.y) + inner.h <= static_cast<int64_t>(outer.y) + outer.h;
}

// A preview shows an object with its variable field at its first value and
// its box fitted to that text.
void PrepareForPreview(Renderable* o) {
    if (QVariableFieldsManager* vf = o->VarFieldsManager) {
        vf->VF_First();
        vf->RenderingBefore();
        o->AutoSizeObject();
    }
}

}  // namespace

bool QProject::TestObjectsOverlap(const Renderable* a, const Renderable* b) {
    return BoxesOverlap(a->Box(), b->Box());
}

// ---------------------------------------------------------------- bitmaps

int QProject::NewBitmap(int ABmpWidth, int ABmpHeight) {
    // The pointers of a previous pair are released, not forgotten.
    FreeBitmap();
    int64_t w = ABmpWidth, h = ABmpHeight;
    if (w < MinBitmapWidth) {
        w = MinBitmapWidth;
        lcout << MessageLogLine(E01010) << std::endl;
        Msg->Add(E01010, "");
    }
    if (h < MinBitmapHeight) {
        h = MinBitmapHeight;
        lcout << MessageLogLine(E01011) << std::endl;
        Msg->Add(E01011, "");
    }
    // A height that cannot be stored: with an allocator the columns are at most
    // MaxAllocatedColumn long; on the heap the narrowed width must stay at least
    // the minimum.
    const int64_t maxHeight =
        CustomMemMgr ? MaxAllocatedColumn : MaxBitmapNarrowedPixels / MinBitmapWidth;
    bool tooLarge = false;
    if (h > maxHeight) {
        h = maxHeight;
        tooLarge = true;
    }
    if (w * h > MaxBitmapPixels) {
        w = MaxBitmapNarrowedPixels / h;
        tooLarge = true;
    }
    if (tooLarge) {
        const std::string line = MessageLogLine(E01015);
        lcout << line << std::endl;
        mcout << line << std::endl;
        Msg->Add(E01015, "");
    }

    Bitmap[0] = new PNG_Bitmap(static_cast<int>(w), static_cast<int>(h), CustomMemMgr);
    if (GlobalPrefs.Mode == 0)
        Bitmap[1] = new PNG_Bitmap(static_cast<int>(w), static_cast<int>(h), CustomMemMgr);
    CurrentBitmap = Bitmap[0];
    if (DebugLevel > 100) {
        lcout << "> > (Project Manager) QProject::NewBitmap, Bitmap[0]=" << (Bitmap[0] != nullptr)
              << ", Bitmap[1]=" << (Bitmap[1] != nullptr) << std::endl;
        if (Bitmap[1] == nullptr)
            lcout << "> > (Project Manager) QProject::In Editor Mode only 1 Bitmap is needed!."
                  << std::endl;
    }
    return 0;
}

void QProject::FreeBitmap() {
    if (DebugLevel > 99) lcout << "> > (Project Manager) QProject::FreeBitmap" << std::endl;
    delete Bitmap[0];
    delete Bitmap[1];
    Bitmap[0] = Bitmap[1] = nullptr;
    CurrentBitmap = nullptr;
    ForgetDrawnBoxes();
}

void QProject::ForgetDrawnBoxes() {
    for (Renderable* o : objects) o->DrawnBoxValid[0] = o->DrawnBoxValid[1] = false;
}

void QProject::SetCurrentBitmap(int ABitmapIndex) {
    GlobalPrefs.BitmapIndex = ABitmapIndex == 1 ? 1 : 0;
    CurrentBitmap = (ABitmapIndex == 1 && Bitmap[1] != nullptr) ? Bitmap[1] : Bitmap[0];
}

void QProject::SwitchCurrentBitmap(int ABuffIndex) {
    int index;
    if (DoubleBuffering)
        index = ABuffIndex == 0 ? 0 : 1;
    else
        index = ABuffIndex == 0 ? 1 : 0;
    SetCurrentBitmap(index);
    CurrentRenderBuffer = index;
}

int QProject::GetProjectWidth() { return CurrentBitmap ? CurrentBitmap->width : 0; }

int QProject::CountPixels(int ABitmapIndex, unsigned char AColor) {
    if ((ABitmapIndex != 0 && ABitmapIndex != 1) || Bitmap[ABitmapIndex] == nullptr) return -1;
    return static_cast<int>(Bitmap[ABitmapIndex]->PixelCounter(AColor));
}

// ---------------------------------------------------------------- render

void QProject::DrawObject(Renderable* o) {
    o->RenderIt(CurrentBitmap);
    const int slot = CurrentSlot();
    o->DrawnBox[slot] = o->Box();
    o->DrawnBoxValid[slot] = true;
}

void QProject::UpdatePass(unsigned* dividers, unsigned& dividerCount, unsigned (*spacers)[2],
                          unsigned& spacerCount) {
    unsigned d = 1, s = 0;
    dividers[0] = 0;
    char c = 2;
    int droppedDividers = 0, droppedSpacers = 0;
    const bool editor = GlobalPrefs.Mode != 0;
    ProjectIsReadyToPrint = true;
    if (editor)
        for (Renderable* o : objects) o->Color_Back = 0;

    for (Renderable* o : objects) {
        // First, so that a marker can bring its position up to date.
        o->RefreshIt();

        if (auto* marker = dynamic_cast<QMarkerData*>(o)) {
            if (marker->Type == 0) {
                const int64_t pos = static_cast<int64_t>(marker->PozX) + 2;
                if (pos > INT_MAX) {
                    ++droppedDividers;
                } else if (d <= MaxDividerPositions) {
                    dividers[d++] = static_cast<unsigned>(static_cast<int>(pos));
                } else {
                    ++droppedDividers;
                }
            } else if (marker->Type == 1) {
                if (s < MaxSpacers) {
                    spacers[s][0] = static_cast<unsigned>(marker->PozX);
                    spacers[s][1] = static_cast<unsigned>(marker->space);
                    ++s;
                } else {
                    ++droppedSpacers;
                }
            }
            if (DebugLevel == 61)
                lcout << "> > (Project Manager) RenderProject, marker Type=" << marker->Type
                      << ", PozX=" << marker->PozX << ", space=" << marker->space << std::endl;
        }

        if (QVariableFieldsManager* vf = o->VarFieldsManager) {
            o->IntelligentRefreshFlag = true;
            if (auto* port = dynamic_cast<QComPortFieldData*>(vf)) {
                if (editor) {
                    if (c < 12) ++c;
                    o->Color_Back = c;
                }
                const int fields = std::min(port->NrOfSeparatedData,
                                            QComPortFieldData::MaxSeparatedData);
                for (int i = 1; i < fields; ++i) {
                    if (static_cast<size_t>(i - 1) >= port->NameObjectForSeparatingData.size())
                        break;
                    Renderable* target = FindByName(port->NameObjectForSeparatingData[i - 1]);
                    if (target == nullptr) continue;
                    if (editor) {
                        target->Color_Back = c;
                    } else {
                        const char* data = port->SeparatedDataBuff[i];
                        const std::string utf8(
                            data, strnlen(data, QComPortFieldData::SeparatedDataSize));
                        try {
                            target->Text = UtfConverter::FromUtf8(utf8);
                        } catch (const std::exception&) {
                            // Shown empty; reported once until the field's
                            // report lock is cleared.
                            target->Text.clear();
                            vf->VF_ReportFrequentError(target->GetObjectIDString() +
                                                       MessageLogLine(E11023));
                        }
                    }
                    target->IntelligentRefreshFlag = true;
                    target->Refresh = true;
                }
            }
            if (!vf->VariableFieldIsReadyToPrint) ProjectIsReadyToPrint = false;
        }

        if (auto* link = dynamic_cast<QTextLinkData*>(o); link && link->IsLinked) {
            if (Renderable* source = FindByName(link->LinkToObjName)) {
                o->Text = source->Text;
                o->IntelligentRefreshFlag = true;
                o->Refresh = true;
            }
        }
    }
    if (droppedDividers > 0)
        lcout << "> > (Project Manager) WARNING: RenderProject - " << droppedDividers
              << " line divider(s) beyond the limit of " << MaxDividerPositions << " ignored"
              << std::endl;
    if (droppedSpacers > 0)
        lcout << "> > (Project Manager) WARNING: RenderProject - " << droppedSpacers
              << " spacer(s) beyond the limit of " << MaxSpacers << " ignored" << std::endl;
    dividerCount = d;
    spacerCount = s;
}

void QProject::CommitLists(const unsigned* dividers, unsigned dividerCount,
                           const unsigned (*spacers)[2], unsigned spacerCount) {
    QPrintingParams& p = PrintingParams;
    std::fill(std::begin(p.DividerList), std::end(p.DividerList), 0u);
    for (auto& row : p.SpacerList) row[0] = row[1] = 0;
    std::copy(dividers, dividers + dividerCount, p.DividerList);
    p.DividerList[dividerCount] = static_cast<unsigned>(CurrentBitmap->width);
    p.DividerCount = dividerCount + 1;
    for (unsigned i = 0; i < spacerCount; ++i) {
        p.SpacerList[i][0] = spacers[i][0];
        p.SpacerList[i][1] = spacers[i][1];
    }
    p.SpacerCount = spacerCount;
    p.SortDividers(static_cast<int>(p.DividerCount));
    p.SortSpacers(static_cast<int>(p.SpacerCount));
    if (DebugLevel == 61) {
        lcout << "> > (Project Manager) DividerList:";
        for (unsigned i = 0; i < p.DividerCount; ++i) lcout << " " << p.DividerList[i];
        lcout << std::endl;
        lcout << "> > (Project Manager) SpacerList:";
        for (unsigned i = 0; i < p.SpacerCount; ++i)
            lcout << " (" << p.SpacerList[i][0] << "," << p.SpacerList[i][1] << ")";
        lcout << std::endl;
    }
}

int QProject::RenderProject(int AMode) {
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::RenderProject, AMode=" << AMode << std::endl;
    if (objects.empty()) {
        if (CurrentBitmap) CurrentBitmap->Clear();
        lcout << "> > INFO (RenderProject): The project is empty!" << std::endl;
        return 1;
    }
    if (CurrentBitmap == nullptr) {
        lcout << "> > (Project Manager) ERROR: QProject::RenderProject - bitmap is NULL!"
              << std::endl;
        return -1;
    }

    unsigned dividers[QPrintingParams::ListSize] = {};
    unsigned spacers[QPrintingParams::ListSize][2] = {};
    unsigned dividerCount = 0, spacerCount = 0;
    UpdatePass(dividers, dividerCount, spacers, spacerCount);

    if (AMode == 0 || AMode == 1) {
        isPrintStart = AMode == 0;
        CurrentBitmap->Clear();
        for (Renderable* o : objects) {
            if (AMode == 1) o->Refresh = true;
            DrawObject(o);
        }
        CommitLists(dividers, dividerCount, spacers, spacerCount);
    } else if (AMode == 2) {
        VF_IntelligentRenderProject();
        CommitLists(dividers, dividerCount, spacers, spacerCount);
    }
    return 0;
}

int QProject::VF_IntelligentRenderProject() {
    if (objects.empty()) {
        if (CurrentBitmap) CurrentBitmap->Clear();
        lcout << "> > INFO (IntelligentRenderProject): The project is empty!" << std::endl;
        return 1;
    }
    if (CurrentBitmap == nullptr) return -1;
    ProjectIsReadyToPrint = true;

    const int slot = CurrentSlot();
    const size_t n = objects.size();
    // Per flagged object, the areas its redraw must clear: where it was last
    // drawn into this bitmap, where it lies now, and where it ends after drawing.
    std::vector<std::vector<QBox>> areas(n);
    auto addArea = [&areas](size_t i, const QBox& b) {
        if (b.w > 0 && b.h > 0 && std::find(areas[i].begin(), areas[i].end(), b) == areas[i].end())
            areas[i].push_back(b);
    };
    auto flagAreas = [&](size_t i) {
        const Renderable* o = objects[i];
        if (o->DrawnBoxValid[slot]) addArea(i, o->DrawnBox[slot]);
        addArea(i, o->Box());
    };
    for (size_t i = 0; i < n; ++i)
        if (objects[i]->IntelligentRefreshFlag) flagAreas(i);

    // A size change while drawing moves the area to clear, so the pass repeats
    // with the larger area; cached renderings make the repeat cheap.
    const int maxPasses = 4;
    for (int pass = 0; pass < maxPasses; ++pass) {
        // Spread the flag to a fixed point: every object that lies in an area to
        // be cleared is drawn again.
        for (bool grown = true; grown;) {
            grown = false;
            for (size_t j = 0; j < n; ++j) {
                Renderable* b = objects[j];
                if (b->IntelligentRefreshFlag) continue;
                const QBox now = b->Box();
                const bool drawn = b->DrawnBoxValid[slot];
                bool hit = false;
                for (size_t i = 0; i < n && !hit; ++i) {
                    if (!objects[i]->IntelligentRefreshFlag) continue;
                    for (const QBox& a : areas[i])
                        if (BoxesOverlap(a, now) || (drawn && BoxesOverlap(a, b->DrawnBox[slot]))) {
                            hit = true;
                            break;
                        }
                }
                if (hit) {
                    b->IntelligentRefreshFlag = true;
                    flagAreas(j);
                    grown = true;
                }
            }
        }

        for (size_t i = 0; i < n; ++i)
            if (objects[i]->IntelligentRefreshFlag)
                for (const QBox& a : areas[i]) CurrentBitmap->ClearRect(a.x, a.y, a.w, a.h);

        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            Renderable* o = objects[i];
            if (!o->IntelligentRefreshFlag) continue;
            DrawObject(o);
            const QBox after = o->Box();
            const bool covered =
                after.w <= 0 || after.h <= 0 ||
                std::any_of(areas[i].begin(), areas[i].end(),
                            [&after](const QBox& a) { return BoxContains(a, after); });
            if (!covered) {
                addArea(i, after);
                moved = true;
            }
        }
        if (!moved) break;
    }

    for (const Renderable* o : objects)
        if (o->VarFieldsManager && !o->VarFieldsManager->VariableFieldIsReadyToPrint)
            ProjectIsReadyToPrint = false;
    return 0;
}

int QProject::InitializeProjectBitmap(char Mode, int AFirst, int ABuffers) {
    const int first = AFirst == 1 ? 1 : 0;
    DoubleBuffering = true;
    int result = 0;
    int drawn = -1;
    for (int b : {first, first ^ 1}) {
        if ((ABuffers & (1 << b)) == 0) continue;
        SetCurrentBitmap(b);
        CurrentRenderBuffer = b;
        if (drawn >= 0 && !DoubleBuffering) {
            // The label again: its content is made when it is printed.
            if (Bitmap[b] != nullptr && Bitmap[drawn] != nullptr) {
                Bitmap[b]->CopyBitmap(Bitmap[drawn], 0);
                for (Renderable* o : objects) {
                    o->DrawnBox[b] = o->DrawnBox[drawn];
                    o->DrawnBoxValid[b] = o->DrawnBoxValid[drawn];
                }
            }
        } else {
            if (Mode == 0 && drawn < 0)
                VF_First();
            else
                VF_Next(0);
            RenderProject(1);
        }
        if (ProjectIsReadyToPrint) result |= 1 << b;
        if (drawn < 0) drawn = b;
    }
    SetCurrentBitmap(drawn >= 0 ? drawn : first);
    if (DebugLevel > 89) {
        if (DoubleBuffering)
            lcout << "-- Rendering Second Bitmap (create new content - no copy Buffor[0])-- "
                     "DoubleBuffering:"
                  << DoubleBuffering << std::endl;
        else
            lcout << "-- Rendering Second Bitmap with the same content as Buffor [0] - "
                     "DoubleBuffering:"
                  << DoubleBuffering << std::endl;
    }
    return result;
}

// ---------------------------------------------------------------- previews

int QProject::PNG_Save(const char* Afname, char Palette) {
    if (CurrentBitmap == nullptr) {
        lcout << "> > (Project Manager) ERROR: QProject::PNG_Save - bitmap is NULL!" << std::endl;
        return 1;
    }
    const int result = CurrentBitmap->SaveToImage(Afname, Palette);
    if (DebugLevel > 101)
        lcout << "> > (Project Manager) QProject::CurrentBitmap->SaveToImage Result:" << result
              << std::endl;
    return result == 0 ? 0 : -1;
}

int QProject::PNG_ObjectSave(int AObjectID, const char* Afname) {
    if (!ValidID(AObjectID)) {
        lcout << "> > (Project Manager) ERROR: QProject::PNG_ObjectSave - Object ID beyond range!"
              << std::endl;
        return 1;
    }
    Renderable* o = objects[AObjectID];
    PrepareForPreview(o);
    PNG_Bitmap picture(o->width, o->height, nullptr);
    o->RenderObject(&picture, 1);
    return picture.SaveToImage(Afname, 0) == 0 ? 0 : -1;
}

int QProject::PNG_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int& x,
                                 int& y, int& w, int& h) {
    const char* beyond =
        "> > (Project Manager) ERROR: QProject::PNG_ObjectListSave - Object ID beyond range!";
    if (AObjectIDList.empty()) {
        lcout << beyond << std::endl;
        return 1;
    }
    for (int id : AObjectIDList)
        if (!ValidID(id)) {
            lcout << beyond << std::endl;
            return -1;
        }
    if (CurrentBitmap == nullptr || !CurrentBitmap->HasStorage()) {
        lcout << "> > (Project Manager) ERROR: QProject::PNG_ObjectListSave - bitmap is NULL!"
              << std::endl;
        return -2;
    }

    PNG_Bitmap_EM canvas(CurrentBitmap->width, CurrentBitmap->height, nullptr);
    const Renderable* first = objects[AObjectIDList.front()];
    int64_t left = first->xpos, top = first->ypos;
    int64_t right = left + first->width, bottom = top + first->height;
    for (int id : AObjectIDList) {
        Renderable* o = objects[id];
        PrepareForPreview(o);
        PNG_Bitmap picture(o->width, o->height, nullptr);
        o->RenderObject(&picture, 1);
        left = std::min<int64_t>(left, o->xpos);
        top = std::min<int64_t>(top, o->ypos);
        right = std::max<int64_t>(right, static_cast<int64_t>(o->xpos) + o->width);
        bottom = std::max<int64_t>(bottom, static_cast<int64_t>(o->ypos) + o->height);
        canvas.PNG_CopyImage(&picture, o->xpos, o->ypos, 0, 1, 1);
    }
    x = static_cast<int>(left);
    y = static_cast<int>(top);
    w = static_cast<int>(std::min<int64_t>(right - left, INT_MAX));
    h = static_cast<int>(std::min<int64_t>(bottom - top, INT_MAX));
    if (canvas.PNG_SaveBigImage(Afname, x, y, w, h) != 0) {
        lcout << "> > (Project Manager) ERROR: QProject::PNG_ObjectListSave - the picture could "
                 "not be written"
              << std::endl;
        return -2;
    }
    return 0;
}

// ---------------------------------------------------------------- variable fields

int QProject::VF_First() {
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_First();
    return 0;
}

int QProject::VF_Next(int AMode) {
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_Next(AMode);
    return 0;
}

int QProject::VF_Store() {
    QVariableFieldsManager* last = nullptr;
    for (Renderable* o : objects)
        if (o->VarFieldsManager) {
            o->VarFieldsManager->VF_Store();
            last = o->VarFieldsManager;
        }
    if (last) last->StoreXmlDocDestruct();
    return 0;
}

int QProject::VF_Reset(int AObjectID) {
    if (AObjectID < 0) {
        for (Renderable* o : objects)
            if (o->VarFieldsManager) o->VarFieldsManager->VF_Reset();
    } else if (ValidID(AObjectID) && objects[AObjectID]->VarFieldsManager) {
        objects[AObjectID]->VarFieldsManager->VF_Reset();
    }
    return 0;
}

int QProject::VF_Finish() {
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_Finish();
    return 0;
}

std::string QProject::VF_GetPreview(int AObjectID) {
    if (!ValidID(AObjectID)) return std::string();
    Renderable* o = objects[AObjectID];
    if (o->VarFieldsManager == nullptr || std::strcmp(o->ObjectType, "TextObject") != 0)
        return std::string();
    return o->VarFieldsManager->GetPreview();
}

int QProject::VF_ComPortGetContent(int PortDescriptor, int PrinterStatus) {
    if (DebugLevel == 90)
        lcout << "++ QProject::VF_ComPortGetContent PortDescriptor:" << PortDescriptor << std::endl;
    if (PortDescriptor < 0) return 0;  // a closed port matches nothing
    for (Renderable* o : objects)
        if (auto* port = dynamic_cast<QComPortFieldData*>(o->VarFieldsManager))
            if (port->GetComPortDescriptor() == PortDescriptor)
                port->GetDataFromComPort(PrinterStatus);
    return 0;
}

int QProject::VF_ComPortAccept(int PortDescriptor) {
    if (DebugLevel == 90) lcout << "++ QProject::VF_ComPortAccept" << std::endl;
    if (PortDescriptor < 0) return 0;
    for (Renderable* o : objects)
        if (auto* port = dynamic_cast<QComPortFieldData*>(o->VarFieldsManager))
            if (port->GetComPortDescriptor() == PortDescriptor) port->AcceptClientConnection();
    return 0;
}
