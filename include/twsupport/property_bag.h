#pragma once

#include <map>
#include <optional>
#include <string>

#include "twsupport/export.h"

namespace twsupport {

// The values that a host keeps with one placed component on its form.
class TWSUPPORT_API PropertyBag {
public:
    virtual ~PropertyBag();
    // nullopt when nothing is stored under the name.
    virtual std::optional<std::string> ReadProperty(const std::string& name) = 0;
    virtual void WriteProperty(const std::string& name, const std::string& value) = 0;
};

// A property bag in memory, for hosts that persist the values themselves and for tests.
class TWSUPPORT_API MemoryPropertyBag : public PropertyBag {
public:
    std::optional<std::string> ReadProperty(const std::string& name) override;
    void WriteProperty(const std::string& name, const std::string& value) override;
    const std::map<std::string, std::string>& Values() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace twsupport
