/*
 * Loads a PNG picture for an image label object and draws it. LoadImage opens the file beneath the
 * data root and identifies it by device, inode, size and modification time. It takes a prepared or
 * decoded copy from QPictureCache when one is held; otherwise it decodes the file and offers the
 * result to the cache. TransformImage rotates and fits the picture by autosize and keeps the
 * prepared result for sharing, after which AutoSizeObject lets the box follow it. RenderObject
 * merges the prepared picture into a bitmap.
 */
#include "ImageObject.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    // The empty argument keeps the path given here.
    if (!ImagePath.empty()) LoadImage(std::string());
}

ImageObject::~ImageObject() {
    if (DebugLevel > 101) lcout << LogPrefix << " destructor" << GetObjectIDString() << std::endl;
}

int ImageObject::LoadImage(const std::string& AImagePath) {
    if (DebugLevel > 101)
        lcout << "> > > (Project Manager) ImageObject::LoadImage" << GetObjectIDString() << std::endl;
    // All picture state is dropped first, so any failure below leaves no picture from an earlier
    // load.
    Original_im.reset();
    Transformed_im.reset();
    PictureFile.reset();
    if (!AImagePath.empty()) ImagePath = AImagePath;
    const std::string& root = GlobalPrefs.RootDir;
    // With an empty root but a path, the open below is still attempted.
    if (root.empty() && ImagePath.empty()) return 2;

    // A picture outside the data root is treated as a missing one; it is read
    // through the descriptor opened beneath the data root. The empty path names
    // the data root itself: not a picture.
    int fd = ImagePath.empty() ? -1 : OpenConfined(root, ImagePath, O_RDONLY | O_NONBLOCK);
    if (ImagePath.empty() ? !FileExists(root) : fd < 0) {
        // The blank canvas has no file identity, so TransformImage neither looks it up in the
        // cache nor adds it.
        Original_im = QPictureCache::Share(NewCanvas(width, height));
        TransformImage();
        lcout << LogPrefix << " - ImagePath:" << ImagePath << GetObjectIDString() << std::endl;
        lcout << LogPrefix << " - Error: Image file does not exist!" << GetObjectIDString()
              << std::endl;
        return 1;
    }

    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    EPictureRead read = EPictureRead::Unreadable;
    // A prepared picture found here is held until TransformImage takes it.
    SharedCanvas prepared;
    struct stat st {};
    // Only a regular file is read; a directory or a failed fstat leaves the read unreadable and no
    // picture.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const PictureFileId file{st.st_dev, st.st_ino, static_cast<long long>(st.st_size),
                                 static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
        PictureFile = file;
        read = EPictureRead::Ok;
        // Another object already drew this file this way, or read it: not again.
        if (!(prepared = QPictureCache::Prepared(file, Fit())) &&
            !(Original_im = QPictureCache::Decoded(file))) {
            FILE* stream = fdopen(fd, "rb");
            // The stream now owns the descriptor: fclose closes it, and fd is set to -1 so the
            // close below does not close it a second time.
            if (stream != nullptr) fd = -1;
            GdImage dots;
            // The decoder is given the pixels still free in the cache as its limit.
            read = ReadPngCanvas(stream, dots, QPictureCache::FreePixels());
            if (stream != nullptr) std::fclose(stream);
            if (read == EPictureRead::Ok) {
                QPictureCache::CountDecode();
                Original_im = QPictureCache::Share(std::move(dots));
                QPictureCache::KeepDecoded(file, Original_im);
            }
        }
    }
    if (fd >= 0) close(fd);
    // A failed read still returns 0; TransformImage then finds no picture and leaves
    // Transformed_im empty.
    if (read != EPictureRead::Ok) {
        Original_im.reset();
        PictureFile.reset();
        lcout << LogPrefix << " - Error: "
              << (read == EPictureRead::TooLarge    ? "picture larger than 8192 by 8192 dots: "
                  : read == EPictureRead::OverBound ? "pictures in memory would pass their bound: "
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

PictureFit ImageObject::Fit() const {
    PictureFit fit;
    // Rotation applies only from 1 to 359 degrees: 0, 360 or -90 are drawn unturned.
    if (ObjectRotate > 0 && ObjectRotate < 360) fit.rotation = ObjectRotate;
    // Only scaling depends on the box, so objects with autosize 0 or 1 and the same rotation share
    // one prepared picture.
    if (autosize == 2) {
        fit.width = width;
        fit.height = height;
    }
    return fit;
}

int ImageObject::TransformImage() {
    Transformed_im.reset();
    // Only autosize 0 to 2 prepares a picture; other values leave Transformed_im empty and still
    // return 0.
    const bool fitted = autosize == 0 || autosize == 1 || autosize == 2;
    if (fitted && PictureFile) Transformed_im = QPictureCache::Prepared(*PictureFile, Fit());
    // A shared prepared picture makes the decoded one unneeded, so it is released.
    if (Transformed_im) {
        Original_im.reset();
        AutoSizeObject();
        return 0;
    }
    // The picture as read is not kept once prepared.
    SharedCanvas picture = std::move(Original_im);
    if (!picture) return -1;
    const PictureFit fit = Fit();
    // Checks a new picture's pixel count against the room the cache has left, logging a refusal.
    auto room = [&](long long pixels) {
        if (pixels <= QPictureCache::FreePixels()) return true;
        lcout << LogPrefix << " - Error: pictures in memory would pass their bound: " << ImagePath
              << GetObjectIDString() << std::endl;
        return false;
    };
    if (fit.rotation != 0 && fitted) {
        // The room is judged by the source picture's pixel count; when refused, the picture
        // becomes empty and nothing is prepared.
        const long long pixels = static_cast<long long>(gdImageSX(picture.get())) * gdImageSY(picture.get());
        picture = room(pixels) ? QPictureCache::Share(TurnCanvas(picture.get(), fit.rotation)) : nullptr;
    }
    if (picture) {
        switch (autosize) {
            case 0:
            case 1:
                Transformed_im = picture;   // drawn as it is
                break;
            case 2:
                // Example: a 200 by 100 box needs 20000 free pixels before the whole picture is
                // stretched into it.
                if (room(static_cast<long long>(width) * height)) {
                    GdImage scaled = NewCanvas(width, height);
                    if (scaled)
                        gdImageCopyResized(scaled.get(), picture.get(), 0, 0, 0, 0, width, height,
                                           gdImageSX(picture.get()), gdImageSY(picture.get()));
                    Transformed_im = QPictureCache::Share(std::move(scaled));
                }
                break;
            default: break;
        }
    }
    // The prepared picture is kept under this file and fit; a blank canvas has no file and is not
    // kept.
    if (Transformed_im && PictureFile) QPictureCache::KeepPrepared(*PictureFile, fit, Transformed_im);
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
    // Negative positions are clamped and stored even when there is nothing to draw.
    xpos = std::max(xpos, 0);
    ypos = std::max(ypos, 0);
    if (!Transformed_im) return -1;
    const bool timed = DebugLevel == 99;
    if (timed) QmsPerformanceTest(0);
    // A non-zero mode draws at the origin of Abmp instead of at the object's position.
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
    // Constraints are applied before loading, since a blank canvas and a scaled picture both take
    // the box's width and height.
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
    // "%s" so that a percent sign in the path is written as text.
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
