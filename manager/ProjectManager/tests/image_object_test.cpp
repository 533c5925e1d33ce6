// The image object: pictures reduced to dots, turned, fitted by AutoSize and
// merged into the raster, checked against ImageMagick's own results and gd's
// scaling rule; missing, foreign and unreadable files; its object element.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gd.h>

#include "ImageObject.h"
#include "MessageCodes.h"
#include "Project.h"
#include "picture_test_support.h"

using namespace picturetest;
using rastertest::LogCapture;
using rastertest::SetAll;

namespace {

// Image loads an ImageObject from attribute text with a default box of 0, 0, 10, 10. The
// attributes can override the box, and AutoSize can replace it with the picture's size.
class ImageTest : public PictureRoot {
protected:
    std::unique_ptr<ImageObject> Image(const std::string& attributes)
    {
        return Load<ImageObject>(attributes, 0, 0, 10, 10, std::string());
    }
    // Writes a truecolor PNG of the picture's rows with alpha kept.
    void WritePng(const std::string& name, gdImagePtr im)
    {
        // Without saving alpha, gd would write the PNG opaque, and the transparency cases could
        // not be built.
        gdImageSaveAlpha(im, 1);
        int size = 0;
        // gd allocates the PNG buffer, and it is released with gdFree once its bytes are copied
        // into the file.
        void* data = gdImagePngPtr(im, &size);
        tvqtest::WriteFile(root_ + "/images/" + name, std::string(static_cast<char*>(data), size));
        gdFree(data);
    }
};

// The picture's dots under gd's scaling: source column i fills destination
// columns dw*i/sw to dw*(i+1)/sw - 1, rows alike.
std::vector<std::string> ScaledByRule(const std::vector<std::string>& src, int dw, int dh)
{
    const int sw = static_cast<int>(src[0].size()), sh = static_cast<int>(src.size());
    // A '?' stays in any cell that no source column or row reaches. When shrinking, a later source
    // column overwrites an earlier one: for 7 columns into 3, columns 0 to 1 reach nothing, column
    // 2 fills x 0, column 4 fills x 1 and column 6 fills x 2.
    std::vector<std::string> out(dh, std::string(dw, '?'));
    for (int j = 0; j < sh; ++j)
        for (int y = dh * j / sh; y < dh * (j + 1) / sh; ++y)
            for (int i = 0; i < sw; ++i)
                for (int x = dw * i / sw; x < dw * (i + 1) / sw; ++x) out[y][x] = src[j][i];
    return out;
}

TEST_F(ImageTest, QuarterTurnsEqualImageMagicksRotate)
{
    const struct {
        int angle;
        const char* expected;
    } cases[] = {{90, "pattern_r90.png"}, {180, "pattern_r180.png"}, {270, "pattern_r270.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        raster_->Clear();
        auto o = Image("x=\"3\" y=\"2\" AutoSize=\"1\" ImagePath=\"images/pattern.png\" ObjectRotate=\"" +
                       std::to_string(c.angle) + "\"");
        const std::vector<std::string> want = PngRows(Fixture(c.expected));
        ASSERT_FALSE(want.empty());
        // With AutoSize 1, the box takes the turned picture's size, so the ImageMagick result
        // fixes both the width and the height.
        EXPECT_EQ(o->Box(), (QBox{3, 2, static_cast<int>(want[0].size()), static_cast<int>(want.size())}));
        const auto rows = Draw(*o);
        EXPECT_EQ(Crop(rows, 3, 2, o->width, o->height), want);
        // Equal counts mean no dot was drawn outside the cropped box.
        EXPECT_EQ(Count(rows, '#'), Count(want, '#'));   // nothing beside the box
    }
}

TEST_F(ImageTest, UnturnedAnglesKeepThePicture)
{
    const std::vector<std::string> want = PngRows(Fixture("pattern.png"));
    // The test expects 0, 360, -90 and 450 all to leave the 7 by 5 picture as it is.
    for (const char* angle : {"0", "360", "-90", "450"}) {
        SCOPED_TRACE(angle);
        raster_->Clear();
        auto o = Image(std::string("AutoSize=\"1\" ImagePath=\"images/pattern.png\" ObjectRotate=\"") +
                       angle + "\"");
        EXPECT_EQ(Crop(Draw(*o), 0, 0, 7, 5), want);
        EXPECT_EQ(o->Box(), (QBox{0, 0, 7, 5}));
    }
}

TEST_F(ImageTest, FortyFiveDegreesKeepTheCanvasAndCutTheCorners)
{
    auto o = Image("AutoSize=\"1\" ImagePath=\"images/black_100x40.png\" ObjectRotate=\"45\"");
    // A 45-degree turn keeps the 100 by 40 canvas: the corners fall outside the turned picture and
    // stay empty, while the centre stays black.
    EXPECT_EQ(o->Box(), (QBox{0, 0, 100, 40}));
    const auto rows = Draw(*o);
    for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 39}, {99, 39}}) EXPECT_EQ(rows[y][x], '.') << x << "," << y;
    EXPECT_EQ(rows[20][50], '#');
    const int dots = Count(rows, '#');
    EXPECT_GT(dots, 1000);
    EXPECT_LT(dots, 4000);
    // Nothing spills to the right of the 100-dot canvas.
    EXPECT_EQ(Count(Crop(rows, 100, 0, 100, 100), '#'), 0);
}

TEST_F(ImageTest, WholeEnlargementEqualsImageMagicksSample)
{
    auto o = Image("w=\"14\" h=\"15\" AutoSize=\"2\" ImagePath=\"images/pattern.png\"");
    // 14 by 15 is the 7 by 5 pattern scaled twice wide and three times high, whole factors, so gd
    // and ImageMagick's sample must agree dot for dot.
    EXPECT_EQ(Crop(Draw(*o), 0, 0, 14, 15), PngRows(Fixture("pattern_x2y3.png")));
}

TEST_F(ImageTest, OtherSizesFollowGdsScalingRule)
{
    const std::vector<std::string> src = PngRows(Fixture("pattern.png"));
    const struct {
        int w, h;
    } boxes[] = {{3, 2}, {5, 5}, {6, 4}, {10, 7}, {11, 9}, {1, 1}, {7, 12}, {20, 3}};
    for (const auto& b : boxes) {
        SCOPED_TRACE(std::to_string(b.w) + "x" + std::to_string(b.h));
        raster_->Clear();
        auto o = Image("w=\"" + std::to_string(b.w) + "\" h=\"" + std::to_string(b.h) +
                       "\" AutoSize=\"2\" ImagePath=\"images/pattern.png\"");
        EXPECT_EQ(o->Box(), (QBox{0, 0, b.w, b.h}));
        const auto rows = Draw(*o);
        EXPECT_EQ(Crop(rows, 0, 0, b.w, b.h), ScaledByRule(src, b.w, b.h));
        EXPECT_EQ(Count(rows, '#'), Count(ScaledByRule(src, b.w, b.h), '#'));
    }
}

TEST_F(ImageTest, AutoSizeChoosesHowThePictureIsFitted)
{
    const std::vector<std::string> pattern = PngRows(Fixture("pattern.png"));
    const struct {
        int autosize;
        const char* picture;
        QBox box;
        int dots;
    } cases[] = {
        {1, "black_100x40.png", {0, 0, 100, 40}, 4000},   // the box takes the picture's size
        {0, "black_100x40.png", {0, 0, 10, 10}, 100},     // top-left part in the box
        {2, "black_100x40.png", {0, 0, 10, 10}, 100},     // scaled into the box
        {3, "black_100x40.png", {0, 0, 10, 10}, 0},       // no prepared picture
        {0, "pattern.png", {0, 0, 10, 10}, Count(pattern, '#')},
        {-1, "pattern.png", {0, 0, 10, 10}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.autosize) + " " + c.picture);
        raster_->Clear();
        auto o = Image("w=\"10\" h=\"10\" AutoSize=\"" + std::to_string(c.autosize) +
                       "\" ImagePath=\"images/" + c.picture + "\"");
        const auto rows = Draw(*o);
        EXPECT_EQ(o->Box(), c.box);
        EXPECT_EQ(Count(rows, '#'), c.dots);
        // AutoSize values 0, 1 and 2 render with 0; 3 and -1 prepare no picture, draw nothing and
        // return -1.
        EXPECT_EQ(o->RenderObject(raster_.get(), 0), c.autosize >= 0 && c.autosize <= 2 ? 0 : -1);
    }
    raster_->Clear();
    auto part = Image("w=\"3\" h=\"4\" AutoSize=\"0\" ImagePath=\"images/pattern.png\"");
    // With AutoSize 0 and a 3 by 4 box, only the picture's top-left 3 by 4 dots appear, and
    // nothing is drawn past the box.
    EXPECT_EQ(Crop(Draw(*part), 0, 0, 7, 5),
              (std::vector<std::string>{"##.....", "#......", "..#....", ".......", "......."}));
}

TEST_F(ImageTest, PixelsBecomeDotsByOpacityAndLuminance)
{
    const struct {
        int r, g, b, alpha;   // gd alpha: 0 opaque, 127 transparent
        char dot;
    } cases[] = {
        {0, 0, 0, 0, '#'},       {255, 255, 255, 0, '.'},   {0, 0, 0, 127, '.'},
        {0, 0, 0, 63, '#'},      {0, 0, 0, 64, '.'},        {127, 127, 127, 0, '#'},
        {128, 128, 128, 0, '.'}, {255, 0, 0, 0, '#'},       {0, 255, 0, 0, '.'},
        {0, 0, 255, 0, '#'},     {200, 100, 0, 0, '#'},     {100, 200, 0, 0, '.'},
        {255, 255, 0, 0, '.'},   {0, 0, 255, 100, '.'},
    };
    const int n = static_cast<int>(std::size(cases));
    // One row with one pixel per case. Blending is turned off so each pixel keeps exactly the
    // alpha given.
    gdImagePtr im = gdImageCreateTrueColor(n, 1);
    gdImageAlphaBlending(im, 0);
    for (int i = 0; i < n; ++i)
        gdImageSetPixel(im, i, 0, gdTrueColorAlpha(cases[i].r, cases[i].g, cases[i].b, cases[i].alpha));
    WritePng("table.png", im);
    gdImageDestroy(im);

    // Transparent 0 on an all-zero raster lets the light pixels show as '.' rather than keep an
    // older dot.
    SetAll(*raster_, 0);
    auto o = Image("AutoSize=\"1\" Transparent=\"0\" ImagePath=\"images/table.png\"");
    const auto rows = Draw(*o);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(rows[0][i], cases[i].dot) << cases[i].r << "," << cases[i].g << "," << cases[i].b
                                            << " alpha " << cases[i].alpha;
    for (int i = 0; i < n; ++i) {
        const auto& c = cases[i];
        // The helper's rule must agree with the object: alpha 63 still gives a dot and 64 does
        // not, grey 127 gives a dot and 128 does not.
        EXPECT_EQ(IsDot(c.r, c.g, c.b, c.alpha), c.dot == '#') << i;
    }
    // Only 0 and 1 reach the raster.
    EXPECT_EQ(raster_->PixelCounter(0) + raster_->PixelCounter(1),
              static_cast<unsigned>(raster_->width * raster_->height_real));
}

TEST_F(ImageTest, TransparentBackgroundPrintsNothing)
{
    auto o = Image("AutoSize=\"1\" ImagePath=\"images/marks_on_transparent.png\"");
    EXPECT_EQ(Crop(Draw(*o), 0, 0, 6, 4),
              (std::vector<std::string>{"......", ".#....", "....#.", "#....."}));
}

TEST_F(ImageTest, TransparentOrsAndOpaqueReplacesTheDotsBelow)
{
    const std::vector<std::string> pattern = PngRows(Fixture("pattern.png"));
    for (int transparent : {0, 1}) {
        SCOPED_TRACE(transparent);
        // On an all-set raster, Transparent 1 ORs and leaves every dot set, while Transparent 0
        // writes the picture's light dots as 0 as well.
        SetAll(*raster_, 1);
        auto o = Image("x=\"4\" y=\"3\" AutoSize=\"1\" ImagePath=\"images/pattern.png\" Transparent=\"" +
                       std::to_string(transparent) + "\"");
        const auto rows = Draw(*o);
        EXPECT_EQ(Crop(rows, 4, 3, 7, 5),
                  transparent ? std::vector<std::string>(5, "#######") : pattern);
        EXPECT_EQ(Count(rows, '.'), transparent ? 0 : Count(pattern, '.'));
    }
}

TEST_F(ImageTest, NegativePositionIsMovedToZeroByRendering)
{
    auto o = Image("x=\"-5\" y=\"-2\" w=\"7\" h=\"5\" AutoSize=\"1\" ImagePath=\"images/pattern.png\"");
    // Loading keeps the negative position; the move to zero happens only when the object is drawn,
    // and that moved position is what is saved.
    EXPECT_EQ(o->xpos, -5);
    const auto rows = Draw(*o);
    EXPECT_EQ(o->Box(), (QBox{0, 0, 7, 5}));
    EXPECT_EQ(Crop(rows, 0, 0, 7, 5), PngRows(Fixture("pattern.png")));
    const Attrs saved = Save(*o, true).attrs;
    EXPECT_EQ(saved[3], (std::pair<std::string, std::string>{"x", "0"}));
    EXPECT_EQ(saved[4], (std::pair<std::string, std::string>{"y", "0"}));
}

TEST_F(ImageTest, MissingOrForeignFileErasesItsBox)
{
    tvqtest::TempDir outside{"outside"};
    std::filesystem::copy_file(Fixture("black_100x40.png"), outside / "black.png");
    // A link inside the root that points outside it, used as one of the paths to be rejected.
    std::filesystem::create_symlink(outside / "black.png", root_ + "/images/link.png");
    // Each path, whether missing, relative or absolute outside the root, through the link, or
    // climbing out with "..", must fail to load with result 1.
    const std::string cases[] = {"images/none.png", "../outside/black.png", outside / "black.png",
                                 "images/link.png", "images/../../root/images/black_100x40.png"};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        SetAll(*raster_, 1);
        LogCapture log;
        auto o = Image("x=\"5\" y=\"6\" w=\"10\" h=\"8\" AutoSize=\"1\" ImagePath=\"" + path + "\"");
        EXPECT_EQ(o->LoadImage(std::string()), 1);
        const auto rows = Draw(*o);
        EXPECT_EQ(o->Box(), (QBox{5, 6, 10, 8}));
        EXPECT_EQ(Crop(rows, 5, 6, 10, 8), std::vector<std::string>(8, ".........."));
        // Exactly the 10 by 8 = 80 dots of the box are cleared in the all-set raster; everything
        // else stays set.
        EXPECT_EQ(Count(rows, '.'), 80);
        const std::string text = log.Text();
        EXPECT_NE(text.find("> > > (Project Manager)ImageObject - ImagePath:" + path + "[7]"),
                  std::string::npos) << text;
        EXPECT_NE(text.find("> > > (Project Manager)ImageObject - Error: Image file does not exist![7]"),
                  std::string::npos);
        // The rejected path is still saved as it was written.
        EXPECT_EQ(Save(*o, true).attrs[9], (std::pair<std::string, std::string>{"ImagePath", path}));
    }
}

TEST_F(ImageTest, UnreadablePictureDrawsNothingAndIsLogged)
{
    tvqtest::WriteFile(root_ + "/images/text.png", "not a picture at all, but long enough");
    // The first 40 bytes of a real PNG: a valid start but a cut-off file.
    tvqtest::WriteFile(root_ + "/images/cut.png", tvqtest::ReadFile(Fixture("pattern.png")).substr(0, 40));
    // 9000 wide and 8193 high pass the 8192-dot side limit, while 8192 by 2 is exactly at it and
    // must still be read.
    for (auto [w, h, name] : {std::tuple{9000, 1, "wide.png"}, {1, 8193, "high.png"}, {8192, 2, "widest.png"}}) {
        gdImagePtr im = gdImageCreate(w, h);
        gdImageColorAllocate(im, 0, 0, 0);
        WritePng(name, im);
        gdImageDestroy(im);
    }
    const struct {
        const char* path;
        const char* logged;   // null: read
    } cases[] = {
        {"images/text.png", "not a readable PNG picture: images/text.png[7]"},
        {"images/cut.png", "not a readable PNG picture: images/cut.png[7]"},
        {"images", "not a readable PNG picture: images[7]"},
        {"", "not a readable PNG picture: [7]"},
        {"images/wide.png", "picture larger than 8192 by 8192 dots: images/wide.png[7]"},
        {"images/high.png", "picture larger than 8192 by 8192 dots: images/high.png[7]"},
        {"images/widest.png", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        SetAll(*raster_, 1);
        LogCapture log;
        auto o = Image(std::string("w=\"10\" h=\"10\" AutoSize=\"0\" ImagePath=\"") + c.path + "\"");
        const auto rows = Draw(*o);
        if (c.logged != nullptr) {
            EXPECT_EQ(o->Transformed_im, nullptr);
            // A picture that cannot be read leaves the all-set raster untouched, unlike a missing
            // file, which erases its box.
            EXPECT_EQ(Count(rows, '.'), 0);   // the raster is untouched
            EXPECT_NE(log.Text().find(std::string("> > > (Project Manager)ImageObject - Error: ") + c.logged),
                      std::string::npos) << log.Text();
        } else {
            // 10 columns by 2 rows of the black 8192-wide picture give 20 dots.
            EXPECT_EQ(Count(Crop(rows, 0, 0, 10, 2), '#'), 20);   // black, drawn
            EXPECT_EQ(log.Text().find("Error"), std::string::npos);
        }
    }
}

TEST_F(ImageTest, SaveLoadSaveKeepsTheElement)
{
    auto o = Image("ObjectName=\"Logo\" x=\"4\" y=\"5\" w=\"30\" h=\"20\" AutoSize=\"1\" Transparent=\"1\" "
                   "ImagePath=\"images/pattern.png\" TransformMode=\"3\" ObjectRotate=\"90\"><EditorData Field3=\"7\"/");
    const SavedElement first = Save(*o, true);
    EXPECT_EQ(Names(first.attrs),
              (std::vector<std::string>{"ObjectType", "ObjectName", "ObjectIDinfo", "x", "y", "w", "h",
                                        "AutoSize", "Transparent", "ImagePath", "TransformMode",
                                        "ObjectRotate"}));
    EXPECT_EQ(first.attrs[0].second, "ImageObject");
    // Index 5 is "w": with AutoSize 1 the 7 by 5 picture turned 90 degrees is 5 wide, in place of
    // the 30 written in the element.
    EXPECT_EQ(first.attrs[5].second, "5");   // the turned picture's box
    EXPECT_NE(first.text.find("Field3=\"7\""), std::string::npos);
    ImageObject again(0, 0, 10, 10, std::string());
    again.ParentBitmap = &parent_;
    again.ObjectID = 7;
    ASSERT_EQ(LoadElement(again, first.text), 0);
    // Loading the first save and saving again must give the same text.
    EXPECT_EQ(Save(again, true).text, first.text);
    // The short form keeps only the type, name, box and ID, and drops the editor data.
    const SavedElement shortForm = Save(again, false);
    EXPECT_EQ(Names(shortForm.attrs),
              (std::vector<std::string>{"ObjectType", "ObjectName", "x", "y", "w", "h", "ObjectIDinfo"}));
    EXPECT_EQ(shortForm.text.find("<EditorData"), std::string::npos);
}

TEST_F(ImageTest, NotAnObjectElementChangesNothing)
{
    auto o = Image("x=\"4\" AutoSize=\"1\" ImagePath=\"images/pattern.png\"");
    rastertest::RecordingMsg msg;
    LogCapture log;
    // A null element is rejected with -1 and message E10000; the box and path loaded before stay
    // as they were.
    EXPECT_EQ(o->XML_Load(nullptr), -1);
    EXPECT_EQ(msg.codes, (std::vector<int>{E10000}));
    EXPECT_EQ(o->Box(), (QBox{4, 0, 7, 5}));
    EXPECT_EQ(o->ImagePath, "images/pattern.png");
}

TEST_F(ImageTest, TheProjectMakesImagesOfHalfItsBitmap)
{
    std::unique_ptr<QProject> p(static_cast<QProject*>(Project::NewProject(
        root_ + "/", root_ + "/StorageDiskVar/", root_ + "/tmp/", root_ + "/etc/", 0, 128, 64, 1, nullptr)));
    GlobalPrefs.RootDir = root_ + "/";
    const int id = p->NewObject(OBJECT_TYPE_IMAGE, 10, 20, 0, 0, 0);
    ASSERT_EQ(id, 0);
    auto* o = dynamic_cast<ImageObject*>(p->objects[0]);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->ObjectName, "Image 1");
    EXPECT_EQ(o->Box(), (QBox{10, 20, 64, 32}));
    EXPECT_EQ(o->ObjectRotate, 0);
    EXPECT_EQ(o->Transformed_im, nullptr);   // no picture until its file is loaded
    EXPECT_EQ(p->RenderProject(1), 0);
    // With no picture loaded, rendering succeeds and sets no dot.
    EXPECT_EQ(p->CountPixels(0, 1), 0);
}

}  // namespace

TEST_F(ImageTest, ObjectsNamingOnePictureShareOneDecodedPicture)
{
    // The largest picture: a black 16 x 16 square at its top-left corner.
    {
        gdImagePtr im = gdImageCreate(MaxPictureSide, MaxPictureSide);
        gdImageColorAllocate(im, 255, 255, 255);
        const int black = gdImageColorAllocate(im, 0, 0, 0);
        gdImageFilledRectangle(im, 0, 0, 15, 15, black);
        WritePng("big.png", im);
        gdImageDestroy(im);
    }
    UseRaster(200, 64);
    // Counts are taken as differences from here, so pictures decoded by earlier tests do not
    // matter.
    const unsigned long before = QPictureCache::DecodeCount();
    std::vector<std::unique_ptr<ImageObject>> objects;
    for (int i = 0; i < 20; ++i)
        objects.push_back(Image("x=\"" + std::to_string(i * 8) +
                                "\" w=\"16\" h=\"16\" AutoSize=\"0\" ImagePath=\"images/big.png\""));
    // Twenty objects naming one file decode it once, and all of them share one prepared picture.
    EXPECT_EQ(QPictureCache::DecodeCount() - before, 1u);
    for (const auto& o : objects) {
        ASSERT_TRUE(o->Transformed_im);
        EXPECT_EQ(o->Transformed_im.get(), objects[0]->Transformed_im.get());
        EXPECT_FALSE(o->Original_im);   // nothing kept beside what is drawn
    }
    // Live pixels must stay within one canvas bound plus the 200 by 64 raster, not twenty copies
    // of the picture.
    EXPECT_LE(QPictureCache::LivePixels(), MaxCanvasPixels + 200 * 64);
    // Each draws its part of the one picture.
    for (const auto& o : objects) o->RenderIt(raster_.get());
    const auto rows = Rows(*raster_);
    // Objects at x 0 to 152 in steps of 8, each 16 wide, cover columns 0 to 167: 168 columns of 16
    // rows, overlaps counted once.
    EXPECT_EQ(Count(rows, '#'), 16 * (152 + 16));   // columns 0 to 167, squares overlapping

    // Turned, it is prepared once more from the picture still held: not read again.
    auto turned = Image("AutoSize=\"0\" ObjectRotate=\"180\" ImagePath=\"images/big.png\"");
    auto turnedToo = Image("AutoSize=\"0\" ObjectRotate=\"180\" ImagePath=\"images/big.png\"");
    // The turned picture is prepared from the decoded picture still held, so the decode count does
    // not change; both turned objects share the result.
    EXPECT_EQ(QPictureCache::DecodeCount() - before, 1u);
    EXPECT_EQ(turned->Transformed_im.get(), turnedToo->Transformed_im.get());
    EXPECT_NE(turned->Transformed_im.get(), objects[0]->Transformed_im.get());

    // A changed file is read again.
    std::filesystem::last_write_time(root_ + "/images/big.png",
                                     std::filesystem::last_write_time(root_ + "/images/big.png") +
                                         std::chrono::seconds(5));
    // A later modification time makes the cache read the file again: two decodes.
    auto changed = Image("AutoSize=\"0\" ImagePath=\"images/big.png\"");
    EXPECT_EQ(QPictureCache::DecodeCount() - before, 2u);

    // Beyond the bound a picture counts as unreadable: nothing drawn, a log line.
    const long long saved = QPictureCache::MaxPixels;
    // A bound just above what is held, so the next picture would pass it. The block checks only
    // with EXPECT, so the old bound is always put back below.
    QPictureCache::MaxPixels = QPictureCache::LivePixels() + 10;
    {
        LogCapture log;
        auto over = Image("AutoSize=\"1\" ImagePath=\"images/pattern.png\"");
        EXPECT_FALSE(over->Transformed_im);
        EXPECT_EQ(over->RenderObject(raster_.get(), 0), -1);
        EXPECT_NE(log.Text().find("pictures in memory would pass their bound: images/pattern.png[7]"),
                  std::string::npos)
            << log.Text();
    }
    QPictureCache::MaxPixels = saved;
    // Released with the last object that draws it.
    changed.reset();
    objects.clear();
    turned.reset();
    turnedToo.reset();
    // The pictures are freed once the last objects using them are gone; the over-bound object went
    // at the end of its block.
    EXPECT_EQ(QPictureCache::LivePixels(), 0);
}
