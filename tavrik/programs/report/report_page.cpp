// Assembles the report page from its template and writes it.

#include <map>
#include <string>

#include "page_links.h"
#include "report.h"
#include "programs/report/page/report_assets.h"
#include "report_data.h"
#include "whole_files/whole_file.h"

using nlohmann::ordered_json;

namespace {

std::string escape_html(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// JSON that can stand inside <script>: "<" only occurs inside JSON strings,
// where \u003c means the same, so no "</script" or "<!--" can end the block
// early. Bytes that are not UTF-8 (file names may hold any) become U+FFFD.
std::string script_safe_json(const ordered_json& data) {
  const std::string json = data.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  std::string safe;
  safe.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

// Copies the template with every @@NAME@@ slot replaced by its text; the
// inserted texts are not searched for slots again.
std::string fill_template(const std::string& page, const std::map<std::string, std::string>& slots) {
  std::string filled;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = page.find("@@", at);
    const std::size_t close = open == std::string::npos ? open : page.find("@@", open + 2);
    if (close == std::string::npos) break;
    const auto slot = slots.find(page.substr(open + 2, close - open - 2));
    if (slot == slots.end()) {  // not a slot: keep the first "@@" as text
      filled.append(page, at, open + 2 - at);
      at = open + 2;
      continue;
    }
    filled.append(page, at, open - at);
    filled += slot->second;
    at = close + 2;
  }
  filled.append(page, at, std::string::npos);
  return filled;
}

}  // namespace

bool write_report_html(const std::vector<ordered_json>& rows, const std::string& html_path,
                       std::string& error) {
  const ordered_json data = report_data(rows, page_folder(html_path));
  const std::string page = fill_template(
      tavrik_report_assets::page_template,
      {{"STYLE", tavrik_report_assets::page_style},
       {"CHARTJS", tavrik_report_assets::chartjs},
       {"CHARTJS_LICENCE", escape_html(tavrik_report_assets::chartjs_licence)},
       {"DATA", script_safe_json(data)},
       {"COMMON_SCRIPT", tavrik_report_assets::page_common_script},
       {"SCRIPT", tavrik_report_assets::page_script}});

  std::string reason;
  if (write_whole_file(html_path, page, reason)) return true;
  error = "cannot write " + html_path + ": " + reason;
  return false;
}
