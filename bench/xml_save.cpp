// The checked serialisation of every XML file (values XML can hold, text that reads
// back) against libxml2's plain dump of the same document, the reference. Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=10 for
// alternating rounds; the ratio is Checked / Plain at the same object count.
#include <benchmark/benchmark.h>

#include <string>

#include "XmlAccess.h"

namespace {

// A project-like document: `objects` elements of 20 attributes, one a UTF-8 text.
XmlDocOwner MakeProject(int objects) {
  XML_InitOnce();
  XmlDocOwner doc(xmlNewDoc(BAD_CAST "1.0"));
  xmlNodePtr root = xmlCreateRootNode_checking(doc.get(), "TVQ_PrinterProject");
  for (int i = 0; i < objects; ++i) {
    xmlNodePtr object = xmlNewChild(root, nullptr, BAD_CAST "Object", nullptr);
    for (int a = 0; a < 20; ++a)
      xmlWriteFormatAttribute(object, ("Attr" + std::to_string(a)).c_str(), "%s",
                              a == 3 ? "Text \xC3\xA9t\xC3\xA9 \xE2\x82\xAC 12345" : "123");
  }
  return doc;
}

void Plain(benchmark::State& state) {
  const XmlDocOwner doc = MakeProject(static_cast<int>(state.range(0)));
  xmlIndentTreeOutput = 1;
  xmlTreeIndentString = "  ";
  for (auto _ : state) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &mem, &size, "UTF-8", 1);
    std::string text(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    benchmark::DoNotOptimize(text);
  }
}

void Checked(benchmark::State& state) {
  const XmlDocOwner doc = MakeProject(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string text;
    if (!XML_Serialise(doc.get(), text)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(Plain)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(Checked)->Arg(20)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
