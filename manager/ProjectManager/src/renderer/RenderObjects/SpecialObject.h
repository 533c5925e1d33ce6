#pragma once
// Markers that control printing: a line divider (Type 0) or a spacer (Type 1).
// Never printed; in editor mode drawn as a two-column bar of colour index 2 from
// the label's top edge. The render collects their positions (QMarkerData).

#include <libxml/tree.h>

#include "PictureCanvas.h"
#include "Renderable.h"

class PrinterBitmap;

class SpecialObject : public Renderable, public QMarkerData {
public:
    // The box every load gives a marker before it is fitted to the label.
    static constexpr int LoadedWidth = 5;
    static constexpr int LoadedHeight = 510;

    SpecialObject(int x, int y, int w, int h, int AType);
    ~SpecialObject() override;

    void AutoSizeObject() override;
    // Until its first load a marker's position follows its box.
    void RefreshIt() override;
    // Editor mode only; -1 without an image.
    int RenderObject(PrinterBitmap* Abmp, char AMode) override;
    void RenderIt(PrinterBitmap* Abmp) override;
    // 0, or -1 when there is no "Object" element.
    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override;
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override;

    // Makes the blank image of the box and prepares it.
    virtual int CreateShape();
    // A copy of the blank image; 0, or -1 without one.
    virtual int TransformImage();

    GdImage Original_im;
    GdImage Transformed_im;

private:
    bool Loaded = false;
};
