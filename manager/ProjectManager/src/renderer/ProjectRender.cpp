// Render cycle of the project: print bitmaps, the three render modes with the
// partial redraw, the double-buffered print start, previews and the dispatch of
// the variable-field steps.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Conversions.h"
#include "DebugLevel.h"
#include "Files.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PNG_Bitmap.h"
#include "Project.h"
#include "VariableFieldsManager.h"

namespace {
// The boxes share at least one pixel (empty boxes share none).
bool BoxesOverlap(const QBox& a, const QBox& b) {
    // L is the box that starts further left (a on a tie) and R the other, so R.x - L.x is never
    // negative and only L's width decides the horizontal test; T and U do the same vertically.
    // Example: a = {0,0,10,10} and b = {5,5,10,10} give 5 < 10 on both axes, so they overlap; with
    // b.x = 10 the test is 10 < 10, so boxes that only touch do not overlap.
    const QBox& L = (b.x < a.x) ? b : a;
    const QBox& R = (&L == &a) ? b : a;
    const QBox& T = (R.y < L.y) ? R : L;
    const QBox& U = (&T == &L) ? R : L;
    // The differences are taken in 64 bits so that far-apart coordinates cannot overflow int.
    return static_cast<int64_t>(R.x) - L.x < L.w && static_cast<int64_t>(U.y) - T.y < T.h &&
           a.w > 0 && a.h > 0 && b.w > 0 && b.h > 0;
}

// A uniform grid over the bitmap that finds the boxes meeting a box: each box
// is listed under the cells it covers (boxes beyond the bitmap under its edge
// cells), so a query costs the cells it covers and what lies in them.
class OverlapGrid {
public:
    // Cells sized for about `count` boxes on the bitmap.
    OverlapGrid(int width, int height, size_t count) {
        // The cell side is about twice the square root of the area per box, clamped to 8..4096.
        // Example: a 1000x500 bitmap with 50 boxes gives sqrt(500000 / 50) = 100 and a side of
        // 200, so cols = (1000 + 199) / 200 = 5 and rows = (500 + 199) / 200 = 3.
        const int64_t area = std::max<int64_t>(1, static_cast<int64_t>(width) * height);
        const int64_t side = static_cast<int64_t>(
            std::sqrt(static_cast<double>(area) / static_cast<double>(std::max<size_t>(count, 1))));
        cell_ = std::clamp<int64_t>(side * 2, 8, 4096);
        // This is a rounded-up division, and a width or height of zero still yields one column or
        // row.
        cols_ = static_cast<int>(std::max<int64_t>(1, (std::max(width, 1) + cell_ - 1) / cell_));
        rows_ = static_cast<int>(std::max<int64_t>(1, (std::max(height, 1) + cell_ - 1) / cell_));
    }

    // An empty box is not stored. The same id may be added twice, for example under its current
    // and its drawn box; Query reports it once.
    void Add(uint32_t id, const QBox& b) {
        Span s;
        if (Cover(b, s)) {
            s.id = id;
            pending_.push_back(s);
        }
    }

    // Lists the added boxes by cell (a counting sort); ids are below `count`.
    void Build(size_t count) {
        // seen_ is indexed by id, so every added id must be below count. Boxes added after this
        // call cannot be queried until Build runs again.
        seen_.assign(count, 0);
        // The list has one slot per cell plus one, so that after the prefix sum a cell c owns
        // ids_[start_[c]] to ids_[start_[c + 1] - 1].
        start_.assign(static_cast<size_t>(cols_) * rows_ + 1, 0);
        for (const Span& s : pending_)
            for (int y = s.y0; y <= s.y1; ++y)
                for (int x = s.x0; x <= s.x1; ++x) ++start_[Cell(x, y) + 1];
        for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        ids_.resize(start_.back());
        // These are the write cursors, one per cell, each starting at its cell's first slot.
        std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
        for (const Span& s : pending_)
            for (int y = s.y0; y <= s.y1; ++y)
                for (int x = s.x0; x <= s.x1; ++x) ids_[fill[Cell(x, y)]++] = s.id;
        pending_.clear();
    }

    // Calls f once for each id listed in a cell that the box covers.
    template <class F>
    void Query(const QBox& b, F&& f) {
        Span s;
        if (!Cover(b, s)) return;
        // stamp_ marks which ids this query has already reported, so seen_ is not cleared on each
        // query. When it wraps to 0, seen_ is cleared once and counting restarts at 1, so an old
        // mark can never equal the live stamp.
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), 0);
            stamp_ = 1;
        }
        for (int y = s.y0; y <= s.y1; ++y)
            for (int x = s.x0; x <= s.x1; ++x) {
                const size_t c = Cell(x, y);
                // Build must have run before any Query, since the ranges come from start_. The ids
                // reported are those listed in the cells the box meets, not only those that really
                // overlap it, so callers test the boxes themselves.
                for (uint32_t k = start_[c]; k < start_[c + 1]; ++k) {
                    const uint32_t id = ids_[k];
                    if (seen_[id] == stamp_) continue;
                    seen_[id] = stamp_;
                    f(id);
                }
            }
    }

private:
    // This is an inclusive range of cell columns and rows.
    struct Span {
        uint32_t id = 0;
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    };

    // The cells of a non-empty box; false for an empty one, which meets nothing.
    bool Cover(const QBox& b, Span& s) const {
        if (b.w <= 0 || b.h <= 0) return false;
        s.x0 = Clamp(b.x, cols_);
        // The last pixel covered is x + w - 1, computed in 64 bits.
        s.x1 = Clamp(static_cast<int64_t>(b.x) + b.w - 1, cols_);
        s.y0 = Clamp(b.y, rows_);
        s.y1 = Clamp(static_cast<int64_t>(b.y) + b.h - 1, rows_);
        return true;
    }
    // A negative coordinate maps to cell 0 and one beyond the bitmap to the last cell. Example,
    // with 5 columns of 200 pixels: x = -30 gives 0, and x = 1149 gives 5, which is clamped to 4.
    int Clamp(int64_t v, int count) const {
        const int64_t c = v < 0 ? 0 : v / cell_;
        return static_cast<int>(std::min<int64_t>(c, count - 1));
    }
    // Cells are stored row by row.
    size_t Cell(int x, int y) const { return static_cast<size_t>(y) * cols_ + x; }

    // cell_ is the cell side in pixels, and stamp_ is the number of the current query.
    int64_t cell_ = 8;
    int cols_ = 1, rows_ = 1;
    std::vector<Span> pending_;
    std::vector<uint32_t> start_;
    std::vector<uint32_t> ids_;
    std::vector<uint32_t> seen_;
    uint32_t stamp_ = 0;
};

// True when inner lies entirely within outer. Right and bottom edges are computed in 64 bits.
bool BoxContains(const QBox& outer, const QBox& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           static_cast<int64_t>(inner.x) + inner.w <= static_cast<int64_t>(outer.x) + outer.w &&
           static_cast<int64_t>(inner.y) + inner.h <= static_cast<int64_t>(outer.y) + outer.h;
}

// The object shows a variable value that the line holds for when it does not
// fit: its own field's, or a linked source's. A port's message is not one: it
// comes from outside for the label being drawn and cannot be given back.
bool ShowsHeldValue(const Renderable* o) {
    // A port's field data is excluded here. An object without a field manager counts only through
    // ShowsFieldText, which UpdatePass sets on a linked text from its source.
    if (const QVariableFieldsManager* vf = o->VarFieldsManager)
        return dynamic_cast<const QComPortFieldData*>(vf) == nullptr;
    return o->ShowsFieldText;
}

// The object shows such a value, and its last drawing cut it at the print
// bitmap's right or bottom edge or at its own box.
bool ShowsCutValue(const Renderable* o) {
    // RenderProject and the partial redraw take the first such object, in drawing order, as the
    // label's unfit field.
    return (o->CutByParent || o->CutInBox) && ShowsHeldValue(o);
}

// A preview shows an object with its variable field at its first value and
// its box fitted to that text.
void PrepareForPreview(Renderable* o) {
    // The field is moved to its first value and prepared before AutoSizeObject, so that the box is
    // fitted to that text. The field keeps that position after the preview.
    if (QVariableFieldsManager* vf = o->VarFieldsManager) {
        vf->VF_First();
        vf->RenderingBefore();
        o->AutoSizeObject();
    }
}

}  // namespace

// Only the current boxes are compared, not where the objects were last drawn.
bool QProject::TestObjectsOverlap(const Renderable* a, const Renderable* b) {
    return BoxesOverlap(a->Box(), b->Box());
}

// ---------------------------------------------------------------- bitmaps

int QProject::NewBitmap(int ABmpWidth, int ABmpHeight) {
    // The pointers of a previous pair are released, not forgotten.
    FreeBitmap();
    // The sizes are held in 64 bits so that w * h cannot overflow.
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
    // On the heap, maxHeight is MaxBitmapNarrowedPixels / MinBitmapWidth, so the narrowed width
    // MaxBitmapNarrowedPixels / h stays at least MinBitmapWidth.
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
    // A second bitmap for double buffering exists only in Mode 0. In any other mode Bitmap[1]
    // stays null, and SetCurrentBitmap falls back to Bitmap[0].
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
    // This returns 0 on every path; the clamps are reported only through the log and Msg.
    return 0;
}

void QProject::FreeBitmap() {
    if (DebugLevel > 99) lcout << "> > (Project Manager) QProject::FreeBitmap" << std::endl;
    delete Bitmap[0];
    delete Bitmap[1];
    Bitmap[0] = Bitmap[1] = nullptr;
    CurrentBitmap = nullptr;
    // The cached dot counts and the drawn boxes describe pixels of the freed bitmaps. Kept, they
    // would make the partial redraw clear areas of a new bitmap from a drawing it never held.
    DotCount[0].reset();
    DotCount[1].reset();
    ForgetDrawnBoxes();
}

void QProject::ForgetDrawnBoxes() {
    for (Renderable* o : objects) o->DrawnBoxValid[0] = o->DrawnBoxValid[1] = false;
}

void QProject::SetCurrentBitmap(int ABitmapIndex) {
    // Any index other than 1 selects 0. Index 1 without a second bitmap still records 1 in
    // BitmapIndex but draws into Bitmap[0].
    GlobalPrefs.BitmapIndex = ABitmapIndex == 1 ? 1 : 0;
    CurrentBitmap = (ABitmapIndex == 1 && Bitmap[1] != nullptr) ? Bitmap[1] : Bitmap[0];
}

void QProject::SwitchCurrentBitmap(int ABuffIndex) {
    int index;
    // With double buffering the buffer index maps straight to the bitmap; without it, the mapping
    // is inverted (0 goes to 1, and anything else to 0).
    if (DoubleBuffering)
        index = ABuffIndex == 0 ? 0 : 1;
    else
        index = ABuffIndex == 0 ? 1 : 0;
    SetCurrentBitmap(index);
    CurrentRenderBuffer = index;
}

int QProject::GetProjectWidth() { return CurrentBitmap ? CurrentBitmap->width : 0; }

unsigned QProject::DrawnDotCount() {
    std::optional<unsigned>& count = DotCount[CurrentSlot()];
    // The count of color-1 pixels is computed once per slot and cached until a render, FreeBitmap
    // or a copy in InitializeProjectBitmap resets it.
    if (!count) count = CurrentBitmap ? CurrentBitmap->PixelCounter(1) : 0u;
    return *count;
}

int QProject::CountPixels(int ABitmapIndex, unsigned char AColor) {
    // This returns -1 for an index other than 0 or 1, or for a missing bitmap. Unlike
    // DrawnDotCount it is never cached and takes any color.
    if ((ABitmapIndex != 0 && ABitmapIndex != 1) || Bitmap[ABitmapIndex] == nullptr) return -1;
    return static_cast<int>(Bitmap[ABitmapIndex]->PixelCounter(AColor));
}

// ---------------------------------------------------------------- render

void QProject::DrawObject(Renderable* o) {
    o->RenderIt(CurrentBitmap);
    // The box is read after RenderIt because drawing can resize the object. The stored box is what
    // the next partial redraw clears in this slot.
    const int slot = CurrentSlot();
    o->DrawnBox[slot] = o->Box();
    o->DrawnBoxValid[slot] = true;
}

void QProject::NoteUnfit(int ASlot, const Renderable* AUnfit) {
    // ASlot & 1 keeps the index at 0 or 1. An empty name means nothing was cut, which
    // InitializeProjectBitmap tests.
    std::string& field = UnfitField[ASlot & 1];
    if (AUnfit == nullptr)
        field.clear();
    else
        field = AUnfit->ObjectName;
}

void QProject::UpdatePass(unsigned* dividers, unsigned& dividerCount, unsigned (*spacers)[2],
                          unsigned& spacerCount) {
    unsigned d = 1, s = 0;
    // Divider 0 is always the left edge, so the markers fill from index 1.
    dividers[0] = 0;
    // In the editor each port takes the next background color, 3 to 12, and every port after the
    // tenth keeps 12. The reset to 0 above leaves only the current targets colored.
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
                // The divider is PozX + 2, computed in 64 bits. A value beyond INT_MAX, or any
                // marker past MaxDividerPositions, is counted as dropped, not stored.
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
                    // A spacer is a (position, space) pair, capped at MaxSpacers.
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
                // Part i, from 1 up, goes to the object named at i - 1. Part 0 is given to no
                // target here, and the loop ends where the name list does.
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
                        // strnlen stops at SeparatedDataSize, so a part without a terminating zero
                        // is cut there.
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
                    // A target is flagged even when the editor only colors it, so the partial
                    // redraw draws it again.
                    target->IntelligentRefreshFlag = true;
                    target->Refresh = true;
                }
            }
            if (!vf->VariableFieldIsReadyToPrint) ProjectIsReadyToPrint = false;
        }

        // The source's text is taken as it stands when the loop reaches the link, so a source
        // later in the list gives the text it had before this pass refreshed it. ShowsFieldText is
        // copied so that a cut copy of a held value also counts as unfit.
        if (auto* link = dynamic_cast<QTextLinkData*>(o); link && link->IsLinked) {
            if (Renderable* source = FindByName(link->LinkToObjName)) {
                o->Text = source->Text;
                o->ShowsFieldText = ShowsHeldValue(source);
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
    // Both lists are cleared first, so entries from an earlier render with more markers do not
    // remain.
    std::fill(std::begin(p.DividerList), std::end(p.DividerList), 0u);
    for (auto& row : p.SpacerList) row[0] = row[1] = 0;
    std::copy(dividers, dividers + dividerCount, p.DividerList);
    // The bitmap width closes the list as the last divider. Example: markers at PozX 98 and 198 on
    // a 400-wide bitmap give 0, 100, 200, 400 and a count of 4. CurrentBitmap must not be null;
    // RenderProject checks that before calling.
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
    // The cached dot count of this slot goes stale with any render, including the empty case.
    DotCount[CurrentSlot()].reset();
    // The empty check comes first, so an empty project returns 1 even without a bitmap.
    if (objects.empty()) {
        if (CurrentBitmap) CurrentBitmap->Clear();
        NoteUnfit(CurrentSlot(), nullptr);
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
    // The markers, port parts and links are processed for every mode. A mode other than 0, 1 or 2
    // draws nothing, commits no lists and still returns 0.
    UpdatePass(dividers, dividerCount, spacers, spacerCount);

    if (AMode == 0 || AMode == 1) {
        // Mode 0 marks a print start, and mode 1 clears that mark. Mode 1 also forces every object
        // to refresh before drawing.
        isPrintStart = AMode == 0;
        CurrentBitmap->Clear();
        for (Renderable* o : objects) {
            if (AMode == 1) o->Refresh = true;
            DrawObject(o);
        }
        const auto unfit = std::find_if(objects.begin(), objects.end(), ShowsCutValue);
        NoteUnfit(CurrentSlot(), unfit == objects.end() ? nullptr : *unfit);
        CommitLists(dividers, dividerCount, spacers, spacerCount);
    } else if (AMode == 2) {
        // This does its own empty and null checks, resets ProjectIsReadyToPrint and records the
        // unfit field. Only the lists are committed here.
        VF_IntelligentRenderProject();
        CommitLists(dividers, dividerCount, spacers, spacerCount);
    }
    return 0;
}

int QProject::VF_IntelligentRenderProject() {
    DotCount[CurrentSlot()].reset();
    if (objects.empty()) {
        if (CurrentBitmap) CurrentBitmap->Clear();
        NoteUnfit(CurrentSlot(), nullptr);
        lcout << "> > INFO (IntelligentRenderProject): The project is empty!" << std::endl;
        return 1;
    }
    if (CurrentBitmap == nullptr) return -1;
    // This is reset here because the function can also be called without RenderProject's update
    // pass, and the loop at the end sets it again from the fields.
    ProjectIsReadyToPrint = true;

    const int slot = CurrentSlot();
    const size_t n = objects.size();
    size_t unflagged = 0;
    // Only unflagged objects can be drawn into the redraw. When none exist, every object is
    // flagged and the full render runs directly.
    for (const Renderable* o : objects) unflagged += o->IntelligentRefreshFlag ? 0 : 1;

    // The redraw of the flagged objects and of everything that lies in an area
    // one of them clears (where it was last drawn, where it lies, where it ends
    // after drawing), to a fixed point, so that the result equals a full render.
    // False, with nothing drawn, when that is half the objects or more.
    auto redrawSome = [&]() {
        // The objects not yet flagged, indexed by where they lie and where they
        // were last drawn into this bitmap: only they can join the redraw.
        OverlapGrid grid(CurrentBitmap->width, CurrentBitmap->height, unflagged);
        for (size_t i = 0; i < n; ++i) {
            const Renderable* o = objects[i];
            if (o->IntelligentRefreshFlag) continue;
            // Each object is listed under its current box and under the box it was last drawn at
            // in this slot, so that an area meeting either one finds it.
            grid.Add(static_cast<uint32_t>(i), o->Box());
            if (o->DrawnBoxValid[slot]) grid.Add(static_cast<uint32_t>(i), o->DrawnBox[slot]);
        }
        // The ids are indices into objects, so the grid is built for n of them.
        grid.Build(n);

        // The flag spreads in one pass: each flagged object, in drawing order,
        // flags the objects it overlaps; one flagged here spreads further only
        // when it comes after its flagger.
        for (size_t i = 0; i < n && unflagged > 0; ++i) {
            Renderable* a = objects[i];
            if (!a->IntelligentRefreshFlag) continue;
            grid.Query(a->Box(), [&](uint32_t j) {
                Renderable* b = objects[j];
                if (!b->IntelligentRefreshFlag && TestObjectsOverlap(a, b)) {
                    b->IntelligentRefreshFlag = true;
                    --unflagged;
                }
            });
        }

        constexpr int maxPasses = 4;
        // These are the areas an object clears: its last drawn box, its current box, and up to
        // maxPasses boxes it takes on while drawing. Add refuses an empty box, a duplicate or a
        // box past the end, and returns whether it stored the box.
        struct Areas {
            QBox box[2 + maxPasses];
            int count = 0;
            bool Add(const QBox& b) {
                if (b.w <= 0 || b.h <= 0 || count == static_cast<int>(std::size(box)) ||
                    std::find(box, box + count, b) != box + count)
                    return false;
                box[count++] = b;
                return true;
            }
            const QBox* begin() const { return box; }
            const QBox* end() const { return box + count; }
        };
        constexpr uint32_t none = UINT32_MAX;
        // areaOf holds the index of an object's entry in areas, or none when the object is left as
        // drawn.
        std::vector<uint32_t> areaOf(n, none);  // also marks the objects drawn again
        std::vector<Areas> areas;
        std::vector<uint32_t> work;
        // A joined object is seeded with the pixels it must clear (its last drawing and its
        // current box) and queued so that those areas can pull in more objects.
        auto join = [&](size_t i) {
            areaOf[i] = static_cast<uint32_t>(areas.size());
            Areas& a = areas.emplace_back();
            const Renderable* o = objects[i];
            if (o->DrawnBoxValid[slot]) a.Add(o->DrawnBox[slot]);
            a.Add(o->Box());
            work.push_back(static_cast<uint32_t>(i));
        };
        auto spread = [&]() {
            // Once all n objects have joined, nothing is left to find. The queue is cleared so
            // that a stop at that limit leaves no stale work.
            while (!work.empty() && areas.size() < n) {
                const uint32_t i = work.back();
                work.pop_back();
                const Areas mine = areas[areaOf[i]];  // join() may grow the list
                for (const QBox& a : mine)
                    grid.Query(a, [&](uint32_t j) {
                        if (areaOf[j] != none) return;
                        const Renderable* b = objects[j];
                        // An object whose current box meets the area would be partly erased, so it
                        // must be drawn again. One whose old drawing meets the area joins so that
                        // its whole old drawing is cleared, not just part of it.
                        if (BoxesOverlap(a, b->Box()) ||
                            (b->DrawnBoxValid[slot] && BoxesOverlap(a, b->DrawnBox[slot])))
                            join(j);
                    });
            }
            work.clear();
        };
        for (size_t i = 0; i < n; ++i)
            if (objects[i]->IntelligentRefreshFlag) join(i);
        // Objects flagged in the spreading pass above are joined here as well, since the test is
        // the flag and not the original state.
        spread();
        // From half the objects on, clearing and drawing them one by one costs
        // about what the full render does.
        if (areas.size() * 2 >= n) return false;

        // A size change while drawing moves the area to clear, so the pass
        // repeats with the larger area; cached renderings make the repeat cheap.
        for (int pass = 0; pass < maxPasses; ++pass) {
            // All areas are cleared before any object is drawn, so that one object's clear cannot
            // erase the fresh pixels of another already drawn.
            for (size_t i = 0; i < n; ++i)
                if (areaOf[i] != none)
                    for (const QBox& a : areas[areaOf[i]])
                        CurrentBitmap->ClearRect(a.x, a.y, a.w, a.h);
            for (size_t i = 0; i < n; ++i) {
                if (areaOf[i] == none) continue;
                Renderable* o = objects[i];
                DrawObject(o);
                const QBox after = o->Box();
                Areas& mine = areas[areaOf[i]];
                // A box that fits inside an area already cleared needs nothing more. A box that
                // does not is added as a new area and queued, so the next pass clears it and
                // redraws whatever it meets.
                const bool covered =
                    after.w <= 0 || after.h <= 0 ||
                    std::any_of(mine.begin(), mine.end(),
                                [&after](const QBox& a) { return BoxContains(a, after); });
                if (!covered && mine.Add(after)) work.push_back(static_cast<uint32_t>(i));
            }
            // The loop stops when no drawing grew beyond its areas; otherwise the new areas pull
            // in their neighbours before the next pass.
            if (work.empty()) break;
            spread();
        }
        return true;
    };

    // Short-circuit: when every object is flagged, the redraw is not attempted.
    if (unflagged == 0 || !redrawSome()) {
        // The full render's own work, no more.
        CurrentBitmap->Clear();
        for (Renderable* o : objects) DrawObject(o);
    }

    const Renderable* unfit = nullptr;
    for (const Renderable* o : objects) {
        // Readiness is taken again from every field, and the first object showing a cut value is
        // recorded for this slot, as the full render does.
        if (o->VarFieldsManager && !o->VarFieldsManager->VariableFieldIsReadyToPrint)
            ProjectIsReadyToPrint = false;
        if (unfit == nullptr && ShowsCutValue(o)) unfit = o;
    }
    NoteUnfit(slot, unfit);
    return 0;
}

int QProject::InitializeProjectBitmap(char Mode, int AFirst, int ABuffers) {
    // The first buffer is visited first and then the other one. A buffer is processed only when
    // its bit is set in ABuffers, so 0 draws nothing and returns 0.
    const int first = AFirst == 1 ? 1 : 0;
    DoubleBuffering = true;
    int result = 0;
    int drawn = -1;
    for (int b : {first, first ^ 1}) {
        if ((ABuffers & (1 << b)) == 0) continue;
        SetCurrentBitmap(b);
        CurrentRenderBuffer = b;
        // A first label whose value does not fit holds the line there: the
        // label after it is not drawn (its numbers stay untaken).
        if (drawn >= 0 && (!DoubleBuffering || !UnfitField[drawn].empty())) {
            // The label again: its content is made when it is printed.
            if (Bitmap[b] != nullptr && Bitmap[drawn] != nullptr) {
                // Copying the drawn boxes lets the next partial redraw in this buffer clear where
                // the copied pixels lie. The dot count is reset because the pixels changed.
                Bitmap[b]->CopyBitmap(Bitmap[drawn], 0);
                DotCount[b].reset();
                UnfitField[b] = UnfitField[drawn];
                for (Renderable* o : objects) {
                    o->DrawnBox[b] = o->DrawnBox[drawn];
                    o->DrawnBoxValid[b] = o->DrawnBoxValid[drawn];
                }
            }
        } else {
            // Only the first buffer drawn in Mode 0 starts the fields at their first values; any
            // other draw steps them on, so the second buffer holds the next label. Example: first
            // = 1, ABuffers = 3 and Mode 0 draw buffer 1 at the first value and buffer 0 at the
            // next.
            if (Mode == 0 && drawn < 0)
                VF_First();
            else
                VF_Next(0);
            RenderProject(1);
        }
        // In the copy case the flag still holds the value from the previous buffer's render.
        if (ProjectIsReadyToPrint) result |= 1 << b;
        if (drawn < 0) drawn = b;
    }
    // The first buffer processed becomes current again, or the requested first buffer when none
    // was processed.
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
    // 1 means no bitmap, -1 a failed save, and 0 success.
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
    // The picture is sized after the preview step because that step can refit the object's box.
    PrepareForPreview(o);
    PNG_Bitmap picture(o->width, o->height, nullptr);
    o->RenderObject(&picture, 1);
    return picture.SaveToImage(Afname, 0) == 0 ? 0 : -1;
}

int QProject::PNG_ObjectListSave(std::vector<int> AObjectIDList, const char* Afname, int& x,
                                 int& y, int& w, int& h) {
    const char* beyond =
        "> > (Project Manager) ERROR: QProject::PNG_ObjectListSave - Object ID beyond range!";
    // An empty list returns 1, an invalid ID -1, and a missing bitmap -2. Each is checked before
    // anything is drawn.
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
    // The bounds start from the first object before its preview resizes it. The loop takes it in
    // again with its new size, so the larger box wins.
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
    // The bounds were built in 64 bits, and the width and height are clamped to INT_MAX. The out
    // values are set even when the save then fails.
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

int QProject::VF_Result(int AFieldResult) const {
    // A failure is classified in this order: an unreadable record, then an unreadable store, then
    // a busy lock, and otherwise the store was not written.
    if (AFieldResult == 0) return 0;
    if (!VFStore.UnreadableRecord.empty()) return VF_StoreRecordUnread;
    return VFStore.Unreadable ? VF_StoreUnread : VFStore.LockBusy ? VF_StoreLocked : VF_StoreUnwritten;
}

bool QProject::VF_Reserved() const {
    for (Renderable* o : objects)
        if (o->VarFieldsManager && o->VarFieldsManager->StoreReserved) return true;
    return false;
}

int QProject::VF_First() {
    VF_Steps = 0;
    // The fields start from the store file as it stands now: another process
    // may have stored since this one read it.
    VFStore.Release();
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_First();
    // The check follows the fields' start, so it reports the store as they left it.
    return VFStore.Unreadable ? VF_StoreUnread : 0;
}

int QProject::VF_Next(int AMode) {
    ++VF_Steps;
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_Next(AMode);
    return 0;
}

int QProject::VF_Store() {
    int result = 0;
    {
        // Every field records, then each store file is written once.
        QVariableFieldsManager::QStoreStep step;
        // Every field records even after one fails. A single failure makes the result -1.
        for (Renderable* o : objects)
            if (o->VarFieldsManager && o->VarFieldsManager->VF_Store() != 0) result = -1;
        // The braces end the step's life before the store is released.
        if (step.Write() != 0) result = -1;
    }
    VFStore.Release();
    return VF_Result(result);
}

int QProject::VF_Hold(bool AHold) {
    QStoreLock& hold = VFStore.PrintHold;
    // Holding false always succeeds. Holding the same store again is a no-op.
    if (!AHold) {
        hold.Release();
        return 0;
    }
    const std::string store = QVariableFieldsManager::StorePathFor(VFStore.ProjectPath);
    if (store.empty()) return 0;  // a project without a file stores nothing
    if (hold.Held() && hold.StoreFile() == store) return 0;
    switch (TakeStoreLock(hold, store, QStoreLock::Print)) {
        case QStoreLock::EResult::Held:
            return 0;
        case QStoreLock::EResult::Busy:
            return VF_StoreLocked;
        default:
            return VF_StoreUnwritten;
    }
}

int QProject::VF_Reset(int AObjectID) {
    // While another process prints the project, the counts it printed are ahead
    // of the file, and its next store would write them over the reset.
    QStoreLock hold;
    const std::string store = QVariableFieldsManager::StorePathFor(VFStore.ProjectPath);
    // The check is skipped when this process holds the print hold itself. Only Busy stops the
    // reset; any other lock result lets it go on.
    if (!store.empty() && !VFStore.PrintHold.Held() &&
        hold.Take(store, QStoreLock::Print, false) == QStoreLock::EResult::Busy) {
        lcout << "(Project Manager) Variable field not reset: the project is being printed: " << store
              << std::endl;
        return VF_StoreBusy;
    }
    int result = 0;
    // A negative ID resets every field in one store step. A valid ID resets only its own field. An
    // invalid ID or an object without a field returns 0.
    if (AObjectID < 0) {
        // As the store step: the store file gets every field's start values at once.
        QVariableFieldsManager::QStoreStep step;
        for (Renderable* o : objects)
            if (o->VarFieldsManager && o->VarFieldsManager->VF_Reset() != 0) result = -1;
        if (step.Write() != 0) result = -1;
    } else if (ValidID(AObjectID) && objects[AObjectID]->VarFieldsManager) {
        result = objects[AObjectID]->VarFieldsManager->VF_Reset();
    }
    return VF_Result(result);
}

void QProject::VF_RecordLastLabel() {
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_RecordLastLabel();
}

int QProject::VF_Reserve(int ALabels) {
    std::vector<std::pair<QVariableFieldsManager*, std::unique_ptr<QStoreAhead>>> ahead;
    for (Renderable* o : objects)
        if (o->VarFieldsManager)
            if (std::unique_ptr<QStoreAhead> a = o->VarFieldsManager->VF_Ahead())
                ahead.emplace_back(o->VarFieldsManager, std::move(a));
    // With no field counting ahead, nothing is locked or written.
    if (ahead.empty()) return 0;
    {
        // Counting reads text files, never the fields.
        QFileWorkUnlocked unlocked;
        for (auto& [field, a] : ahead) a->CountAhead(ALabels);
    }
    // The step starts after the unlocked scope has ended, so the results are stored with the file
    // work locked again.
    QVariableFieldsManager::QStoreStep step(EFileKind::Committed);
    int result = 0;
    // Every field stores its count even after another has failed.
    for (auto& [field, a] : ahead)
        if (field->VF_StoreAhead(*a) != 0) result = -1;
    if (step.Write() != 0) result = -1;
    return VF_Result(result);
}

int QProject::VF_Finish() {
    for (Renderable* o : objects)
        if (o->VarFieldsManager) o->VarFieldsManager->VF_Finish();
    return 0;
}

std::string QProject::VF_GetPreview(int AObjectID) {
    if (!ValidID(AObjectID)) return std::string();
    Renderable* o = objects[AObjectID];
    // An empty string is returned for an invalid ID, an object without a field, or any type other
    // than "TextObject".
    if (o->VarFieldsManager == nullptr || std::strcmp(o->ObjectType, "TextObject") != 0)
        return std::string();
    return o->VarFieldsManager->GetPreview();
}

int QProject::VF_ComPortGetContent(int PortDescriptor, int PrinterStatus) {
    if (DebugLevel == 90)
        lcout << "++ QProject::VF_ComPortGetContent PortDescriptor:" << PortDescriptor << std::endl;
    // A negative descriptor is treated as closed. Otherwise every port field using the descriptor
    // is served, since several objects may share one port.
    if (PortDescriptor < 0) return 0;  // a closed port matches nothing
    for (Renderable* o : objects)
        if (auto* port = dynamic_cast<QComPortFieldData*>(o->VarFieldsManager))
            if (port->GetComPortDescriptor() == PortDescriptor)
                port->GetDataFromComPort(PrinterStatus);
    return 0;
}

bool QProject::VF_ComPortTakesData(int PortDescriptor) {
    if (PortDescriptor < 0) return false;
    for (Renderable* o : objects)
        if (auto* port = dynamic_cast<QComPortFieldData*>(o->VarFieldsManager))
            if (port->GetComPortDescriptor() == PortDescriptor && port->LabelTakesData()) return true;
    return false;
}

int QProject::VF_ComPortAccept(int PortDescriptor) {
    if (DebugLevel == 90) lcout << "++ QProject::VF_ComPortAccept" << std::endl;
    if (PortDescriptor < 0) return 0;
    for (Renderable* o : objects)
        if (auto* port = dynamic_cast<QComPortFieldData*>(o->VarFieldsManager))
            if (port->GetComPortDescriptor() == PortDescriptor) port->AcceptClientConnection();
    return 0;
}
