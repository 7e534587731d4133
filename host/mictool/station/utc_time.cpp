#include "utc_time.h"

#include <cctype>

#include "reports.h"

namespace mictool::station {

std::string utc_now() {
    return report_time();
}

bool is_utc_date(const std::string& text) {
    const std::string date = "dddd-dd-dd";
    const std::string time = "dddd-dd-ddTdd:dd:ddZ";
    const std::string& pattern = text.size() == date.size() ? date : time;
    if (text.size() != pattern.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) {
            return false;
        }
    }
    return true;
}

} // namespace mictool::station
