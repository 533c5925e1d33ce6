/*
 * Prints sizes and asserts nothing: the rendered box of each text in FreeMono 24 with AutoSize at
 * four rotations, one TextRenderer line at 0 and 90, some rotation matrix entries, and the
 * offsets, size and advance of three glyphs.
 */
#include <cstdio>
#include "text_test_support.h"
#include "RenderObjects/TextRenderer.h"
using texttest::TextRoot;
using Scratch = TextRoot;
TEST_F(Scratch, Print) {
  for (int r : {0, 90, 180, 270}) {
    // The XML parser reads "&#10;" in an attribute as a line break, so the last two texts hold two
    // and three lines.
    for (const char* t : {"Ab", "A b", "Ab ", "A&#10;A", "A&#10;&#10;A"}) {
      auto o = Load(std::string("FontName=\"fonts/FreeMono.ttf\" AutoSize=\"1\" FontSize=\"24\" LineSpacing=\"0\" Text=\"") + t + "\" ObjectRotate=\"" + std::to_string(r) + "\"");
      auto m = o->RenderTextBox(nullptr);
      printf("r=%d t=%s w=%d h=%d\n", r, t, m.width, m.height);
    }
  }
  TextRenderer tr("x", &ftr_);
  tr.FullFontPath = root_ + "/fonts/FreeMono.ttf"; tr.FontSizeX = 24; tr.FontSizeY = 24;
  for (int r : {0, 90}) { tr.TxtRotate = r; tr.Setup(); tr.Text = u"Ab"; auto m = tr.RenderTextLine_LeftToRight(nullptr, 0, 0, 0); printf("TR r=%d w=%d h=%d\n", r, m.width, m.height);}
  printf("%ld %ld %ld %ld\n", MakeRotationMatrix(90).xx, MakeRotationMatrix(90).yx, MakeRotationMatrix(180).yx, MakeRotationMatrix(180).xx);
}
TEST_F(Scratch, Space) {
  FT_Matrix m = MakeRotationMatrix(0);
  ftr_.setup((root_ + "/fonts/FreeMono.ttf").c_str(), 24, 24, &m);
  for (int c : {' ', 'b', 'A'}) {
  FT_Glyph g = nullptr; ftr_.getGlyph(c, &g);
  auto* bg = reinterpret_cast<FT_BitmapGlyph>(g);
  printf("c=%d left=%d top=%d w=%u r=%u adv=%ld\n", c, bg->left, bg->top, bg->bitmap.width, bg->bitmap.rows, g->advance.x);
  }
}
