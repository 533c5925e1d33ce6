#pragma once
// The shape label object: a rectangle, an ellipse or a straight line drawn with
// gd into a canvas of the object's box at every render, then copied, ORed or
// (inverted) XORed into the print raster.

#include <libxml/tree.h>

#include "PictureCanvas.h"
#include "Renderable.h"

class PrinterBitmap;

class ShapeObject : public Renderable {
public:
    enum EShapeType : char { Rectangle = 0, Ellipse = 1, Line = 2 };

    ShapeObject(int x, int y, int w, int h, int SubType, int Dir);
    ~ShapeObject() override;

    // The box takes the prepared canvas's size.
    void AutoSizeObject() override;
    // -1 without a prepared canvas, else 0.
    int RenderObject(PrinterBitmap* Abmp, char AMode) override;
    void RenderIt(PrinterBitmap* Abmp) override;
    // 0, or -1 when there is no "Object" element.
    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override;
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override;

    // Raises the box to LineWidth, fits it to the print bitmap, makes the blank
    // canvas of the box and prepares it.
    virtual void CreateShape();
    // The canvas that is drawn into: the box's size. 0, or -1 without a canvas.
    virtual int TransformImage();

    GdImage Original_im;
    GdImage Transformed_im;
    char TransformMode = 0;   // 0 the box follows the canvas; others keep the box
    char ShapeType = 0;
    int LineWidth = 1;
    bool Filled = false;
    bool Invert = false;
    char DravingDir = 0;      // lines: 0 from the top-left corner, else the other diagonal

private:
    // Draws the shape with index 1 into the cleared canvas.
    void DrawShape(gdImagePtr im) const;
    void DrawLine(gdImagePtr im) const;
    // The rotation at the previous load (-1 before the first).
    int Prev_Angle = -1;
};
