#include "ImageObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "DebugLevel.h"
#include "Files.h"
#include "GlobalPrefs.h"
#include "LogSystem.h"
#include "PrinterBitmap.h"
#include "Stopwatch.h"
#include "XmlAccess.h"

namespace {

constexpr const char* LogPrefix = "> > > (Project Manager)ImageObject";

}  // namespace

ImageObject::ImageObject(int x, int y, int w, int h, std::string AImagePath)
    : Renderable(x, y, w, h), ImagePath(std::move(AImagePath)) {
    ObjectType = "ImageObject";
    ObjectName = "Image X";
    ObjectRotate = 0;
    if (DebugLevel > 101) lcout << LogPrefix << " constructor" << GetObjectIDString() << std::endl;
    if (!ImagePath.empty()) LoadImage(std::string());
}

ImageObject::~ImageObject() {
    if (DebugLevel > 101) lcout << LogPrefix << " destructor" << GetObjectIDString() << std::endl;
}

int ImageObject::LoadImage(const std::string& AImagePath) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) ImageObject::LoadImage" << GetObjectIDString() << std::endl;
    Original_im = NewCanvas(width, height);
    if (!AImagePath.empty()) ImagePath = AImagePath;
    const std::string& root = GlobalPrefs.RootDir;
    if (root.empty() && ImagePath.empty()) return 2;

    // A picture outside the data root is treated as a missing one; it is read
    // through the descriptor opened beneath the data root. The empty path names
    // the data root itself: not a picture.
    const int fd = ImagePath.empty() ? -1 : OpenConfined(root, ImagePath, O_RDONLY | O_NONBLOCK);
    if (ImagePath.empty() ? !FileExists(root) : fd < 0) {
        TransformImage();
        lcout << LogPrefix << " - ImagePath:" << ImagePath << GetObjectIDString() << std::endl;
        lcout << LogPrefix << " - Error: Image file does not exist!" << GetObjectIDString()
              << std::endl;
        return 1;
    }

    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    EPictureRead read = EPictureRead::Unreadable;
    if (!ImagePath.empty()) {
        FILE* file = fdopen(fd, "rb");
        if (file == nullptr) close(fd);
        read = ReadPngCanvas(file, Original_im);
        if (file != nullptr) std::fclose(file);
    }
    if (read != EPictureRead::Ok) {
        Original_im.reset();
        lcout << LogPrefix << " - Error: "
              << (read == EPictureRead::TooLarge ? "picture larger than 8192 by 8192 dots: "
                                                 : "not a readable PNG picture: ")
              << ImagePath << GetObjectIDString() << std::endl;
    }
    if (timed) lcout << LogPrefix << " Load time[ms]:" << QmsPerformanceTest(1) << std::endl;
    if (DebugLevel > 99) {
        lcout << LogPrefix << " - ImagePath:" << ImagePath << GetObjectIDString() << std::endl;
        lcout << LogPrefix << " - Full ImagePath:" << root + ImagePath << GetObjectIDString()
              << std::endl;
    }
    if (timed) QmsPerformanceTest(0);
    TransformImage();
    if (timed) lcout << LogPrefix << " Transform time[ms]:" << QmsPerformanceTest(1) << std::endl;
    return 0;
}

int ImageObject::TransformImage() {
    Transformed_im.reset();
    if (!Original_im) return -1;
    GdImage turned;
    if (ObjectRotate > 0 && ObjectRotate < 360) {
        turned = TurnCanvas(Original_im.get(), ObjectRotate);
        Original_im.reset();   // the picture as read is not kept once turned
        if (!turned) return 0;
    }
    gdImagePtr picture = turned ? turned.get() : Original_im.get();
    switch (autosize) {
        case 0:
        case 1:
            Transformed_im = turned ? std::move(turned) : CopyCanvas(picture);
            break;
        case 2:
            Transformed_im = NewCanvas(width, height);
            if (Transformed_im)
                gdImageCopyResized(Transformed_im.get(), picture, 0, 0, 0, 0, width, height,
                                   gdImageSX(picture), gdImageSY(picture));
            break;
        default: break;
    }
    AutoSizeObject();
    return 0;
}

void ImageObject::AutoSizeObject() {
    FollowCanvas(*this, autosize == 1 ? Transformed_im.get() : nullptr);
}

int ImageObject::RenderObject(PrinterBitmap* Abmp, char AMode) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) ImageObject::RenderObject" << GetObjectIDString()
              << std::endl;
    xpos = std::max(xpos, 0);
    ypos = std::max(ypos, 0);
    if (!Transformed_im) return -1;
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    const int x = AMode != 0 ? 0 : xpos;
    const int y = AMode != 0 ? 0 : ypos;
    MergeCanvas(Abmp, Transformed_im.get(), x, y, width, height,
                transparent ? EMerge::Or : EMerge::Copy);
    if (timed) lcout << LogPrefix << " Render time[ms]:" << QmsPerformanceTest(1) << std::endl;
    return 0;
}

void ImageObject::RenderIt(PrinterBitmap* Abmp) { RenderRefitted(Abmp); }

int ImageObject::XML_Load(xmlNodePtr ANode) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) ImageObject::XML_Load" << GetObjectIDString() << std::endl;
    if (!XML_CheckObjectElement(ANode)) return -1;
    XML_LoadCommon(ANode);
    autosize = static_cast<char>(xml2int(ANode, "AutoSize", 0));
    transparent = xml2int(ANode, "Transparent", 0) != 0;
    ImagePath = xml2string(ANode, "ImagePath", "");
    TransformMode = xml2int(ANode, "TransformMode", 0);
    ObjectRotate = xml2int(ANode, "ObjectRotate", 0);
    EditorData.XML_Load(ANode->children);
    SetConstraints();
    LoadImage(std::string());
    Refresh = true;
    return 0;
}

int ImageObject::XML_Save(xmlNodePtr ANode, int AObjectIDinfo) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) ImageObject::XML_Save" << GetObjectIDString() << std::endl;
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, AObjectIDinfo);
    XML_SaveBox(node);
    XML_SaveInt(node, "AutoSize", autosize);
    XML_SaveInt(node, "Transparent", transparent ? 1 : 0);
    xmlWriteFormatAttribute(node, "ImagePath", "%s", ImagePath.c_str());
    XML_SaveInt(node, "TransformMode", TransformMode);
    XML_SaveInt(node, "ObjectRotate", ObjectRotate);
    EditorData.XML_Save(node, 0);
    return 0;
}

int ImageObject::XML_SaveShortInfo(xmlNodePtr ANode, int AObjectIDinfo) {
    xmlNodePtr node = XML_NewObjectElement(ANode);
    if (node == nullptr) return -1;
    XML_SaveName(node, -1);
    XML_SaveBox(node);
    XML_SaveIDInfo(node, AObjectIDinfo);
    return 0;
}
