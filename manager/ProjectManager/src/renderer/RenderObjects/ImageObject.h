#pragma once
// The image label object: a PNG picture under the data root, reduced to dots,
// turned by the object's rotation and copied at its own size or scaled to the
// object's box.

#include <optional>
#include <string>

#include <libxml/tree.h>

#include "PictureCanvas.h"
#include "Renderable.h"

class PrinterBitmap;

class ImageObject : public Renderable {
public:
    // With a path the picture is loaded at once.
    ImageObject(int x, int y, int w, int h, std::string AImagePath);
    ~ImageObject() override;

    // The box takes the prepared picture's size when autosize is 1.
    void AutoSizeObject() override;
    // -1 without a prepared picture, else 0.
    int RenderObject(PrinterBitmap* Abmp, char AMode) override;
    void RenderIt(PrinterBitmap* Abmp) override;
    // 0, or -1 when there is no "Object" element.
    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode, int AObjectIDinfo) override;
    int XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) override;

    // Reads the picture named by AImagePath (when not empty, it becomes
    // ImagePath) and prepares it. 0 read or attempted (a file that is not a
    // readable PNG leaves no picture); 1 the file is missing or lies outside
    // the data root (a blank canvas of the box is prepared); 2 no path at all.
    virtual int LoadImage(const std::string& AImagePath);
    // Turns the picture and fits it by autosize: 0 copied, 1 copied and the
    // box follows, 2 scaled to the box, others nothing. 0, or -1 without picture.
    virtual int TransformImage();

    std::string ImagePath;
    int TransformMode = 0;   // kept in the files only
    // The picture as read, held only while it is prepared, and the prepared
    // picture that is drawn. Objects that draw the same file the same way share
    // them (QPictureCache); neither is ever changed once made.
    SharedCanvas Original_im;
    SharedCanvas Transformed_im;

private:
    // How this object prepares its picture.
    PictureFit Fit() const;
    // The file the picture was read from; none for a blank canvas.
    std::optional<PictureFileId> PictureFile;
};
