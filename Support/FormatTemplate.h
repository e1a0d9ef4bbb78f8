#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Fills a message template: "%@" takes the next argument, "%1$@", "%2$@" … a numbered one (from 1),
// "%%" is a percent sign. A specifier without a matching argument, or one we do not know, is copied
// as it stands, so a translation that disagrees with its caller shows the slip instead of crashing.
std::string formatTemplate(std::string_view tmpl, const std::vector<std::string>& args);

}  // namespace corvane
