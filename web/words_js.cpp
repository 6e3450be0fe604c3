// Prints words.js, the ES module of what the page says of the machine, from the platform's own
// tables: `services`, each service of the catalog keyed as a trace line begins with the call ("INT
// 16h 01h", "INT 21h 44h 00h"), with its name, the registers it takes and gives as the trace shows
// them, and one sentence on what it does; and `panelWords`, each field of the panel with what it
// means. Built for the build machine.
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/machine/catalog.h"
#include "pc/web/panel_words.h"

namespace {

// `text` as a JavaScript string.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The registers as the trace names them, each with the flag it is shown with, if any.
std::string registers(const pc::Operands& operands) {
  std::string out = "[";
  for (const pc::Operand& op : operands) {
    if (out.size() > 1) out += ", ";
    std::string name(pc::reg_name(op.reg));
    if (op.when == pc::When::zf_clear) name += " (ZF=0)";
    if (op.when == pc::When::cf_clear) name += " (CF=0)";
    if (op.when == pc::When::cf_set) name += " (CF=1)";
    out += quoted(name);
  }
  return out + "]";
}

}  // namespace

int main() {
  std::printf(
      "// The services of the platform's catalog (pc/machine/catalog.h) and the panel's fields "
      "(pc/web/panel_words.h), as web/words_js.cpp prints them.\nexport const services = {\n");
  for (const pc::Service* s : pc::services()) {
    char key[32];
    if (s->subfunction == pc::kNoSubfunction) {
      std::snprintf(key, sizeof key, "INT %02Xh %02Xh", s->number, s->function);
    } else {
      std::snprintf(key, sizeof key, "INT %02Xh %02Xh %02Xh", s->number, s->function,
                    static_cast<unsigned>(s->subfunction));
    }
    std::printf("  %s: { name: %s, takes: %s, gives: %s, about: %s },\n", quoted(key).c_str(),
                quoted(s->name).c_str(), registers(s->in).c_str(), registers(s->out).c_str(),
                quoted(pc::service_about(*s)).c_str());
  }
  std::printf("};\nexport const panelWords = {\n");
  for (const pc::PanelWords& w : pc::kPanelWords) {
    std::printf("  %s: %s,\n", quoted(w.name).c_str(), quoted(w.about).c_str());
  }
  std::printf("};\n");
  return 0;
}
