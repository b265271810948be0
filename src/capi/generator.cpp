// The component through the C interface.

#include <vector>

#include "capi/handles.h"
#include "capi/host_adapters.h"
#include "capi/user_info.h"
#include "twsupport/event_loop.h"
#include "twsupport/support_file_generator.h"

namespace twsupport::capi {

// Declared in this order so that the component goes before the host pieces it uses.
struct Generator {
    // Either pointer may be null; no adapter is made for it then, and the component receives a
    // null pointer in HostServices. The component is built last because it is given raw pointers
    // to the adapters, which this struct keeps owning.
    Generator(const twsupport_user_interface* c_ui, const twsupport_event_loop* c_loop) {
        if (c_ui) ui = std::make_unique<CUserInterface>(*c_ui);
        if (c_loop) loop = std::make_unique<CEventLoop>(*c_loop);
        component = std::make_unique<SupportFileGenerator>(HostServices{ui.get(), loop.get()});
        // The component keeps using the address of `events`, so a Generator must not be moved or
        // copied to another place. MakeHandle suits this: it creates the object on the heap and
        // passes on just its pointer.
        component->SetEventSink(&events);
    }

    Errors errors;
    std::unique_ptr<CUserInterface> ui;
    // Null when the host gave no loop of its own; twsupport_generator_run_until_done decides by
    // this whether it may run one.
    std::unique_ptr<CEventLoop> loop;
    CEvents events;
    std::unique_ptr<SupportFileGenerator> component;
};

}  // namespace twsupport::capi

// twsupport_plan_entry_at hands the group out as a plain cast to int, so the C constants have to
// equal the enumerators. Renumbering one side alone stops the build here.
static_assert(TWSUPPORT_GROUP_INFORMATION_TEXT == static_cast<int>(twsupport::SupportFileGroup::InformationText) &&
              TWSUPPORT_GROUP_ADDED_BY_HOST == static_cast<int>(twsupport::SupportFileGroup::AddedByHost) &&
              TWSUPPORT_GROUP_REGISTRY_EXPORT == static_cast<int>(twsupport::SupportFileGroup::RegistryExport) &&
              TWSUPPORT_GROUP_DEBUG_FILES == static_cast<int>(twsupport::SupportFileGroup::DebugFiles) &&
              TWSUPPORT_GROUP_APPLICATION_DATA == static_cast<int>(twsupport::SupportFileGroup::ApplicationData));

// A plan is a list of its own, read through twsupport_plan_entry_at.
struct twsupport_plan {
    // The C strings in a twsupport_plan_entry point into these elements, so the list must not
    // change once the plan has been handed out. A plan has no error record in front, so it must
    // not be passed to twsupport_last_error, which would read the start of this vector as a
    // pointer to one.
    std::vector<twsupport::SupportFileEntry> entries;
};

TWSUPPORT_CAPI_HANDLE(twsupport_generator, twsupport::capi::Generator);

using twsupport::capi::Bool;
using twsupport::capi::Call;
using twsupport::capi::CallString;
using twsupport::capi::CallValue;
using twsupport::capi::CBool;
using twsupport::capi::Generator;
using twsupport::capi::Text;

namespace {

// The component of a handle, for the one-line bodies below.
twsupport::SupportFileGenerator& C(Generator& g) {
    // The pointer is set for the whole life of a Generator: the constructor either fills it or
    // throws, and nothing here resets it.
    return *g.component;
}

// This takes a non-const handle, so functions with a const handle that return an error number go
// to Call directly, as twsupport_generator_save does.
template <class Work>
int Method(twsupport_generator* handle, Work&& work) noexcept {
    return Call(handle, [&](Generator& g) { work(C(g)); });
}

// Getters clear the error record before they run, like other guarded calls. After a failed
// twsupport_generator_generate_support_file, a successful twsupport_generator_get_created_file
// resets the number to 0, so the caller must read the error first.
template <class Work>
char* String(const twsupport_generator* handle, Work&& work) noexcept {
    return CallString(handle, [&](Generator& g) { return work(C(g)); });
}

// The type is deduced from `fallback`, and the result of `work` is converted to it. A null handle
// or an exception returns `fallback`, which looks the same as a real 0 or false; for a valid
// handle the error number shows which it was.
template <class Value, class Work>
Value Get(const twsupport_generator* handle, Value fallback, Work&& work) noexcept {
    return CallValue(handle, fallback, [&](Generator& g) { return work(C(g)); });
}

// Both arguments must give the same T, which is why callers wrap values in int{...} or CBool. The
// value is computed before Put is entered: a null `out` drops the answer but not the operation,
// and an exception on the way leaves `*out` untouched.
template <class T>
void Put(T* out, T value) {
    if (out) *out = value;
}

}  // namespace

extern "C" {

// Null is returned for whatever exception construction ends with, and no error text is left to ask
// for.
twsupport_generator* twsupport_generator_create(const twsupport_user_interface* ui,
                                                const twsupport_event_loop* loop) {
    return twsupport::capi::MakeHandle<twsupport_generator, Generator>(ui, loop);
}

void twsupport_generator_destroy(twsupport_generator* generator) {
    twsupport::capi::DestroyHandle(generator);
}

int twsupport_generator_init_new(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.InitNew(); });
}

int twsupport_generator_load(twsupport_generator* g, const twsupport_property_bag* bag) {
    // The bag is dereferenced further down, so null has to be refused first. The error is recorded
    // in the handle, hence the test of `g`; a null `g` falls through to Method, which returns the
    // same error number without a text.
    if (g && !bag) return g->errors->Set(TWSUPPORT_ERR_INVALID_ARGUMENT, "", "no property bag");
    return Method(g, [bag](auto& c) {
        // The adapter lives on the stack for this one call, so Load must not keep a reference to
        // it.
        twsupport::capi::CPropertyBag adapter(*bag);
        c.Load(adapter);
    });
}

int twsupport_generator_save(const twsupport_generator* g, const twsupport_property_bag* bag) {
    if (g && !bag) return g->errors->Set(TWSUPPORT_ERR_INVALID_ARGUMENT, "", "no property bag");
    // Call stands in for Method because the handle is const here.
    return Call(g, [bag](Generator& object) {
        twsupport::capi::CPropertyBag adapter(*bag);
        C(object).Save(adapter);
    });
}

int twsupport_generator_set_events(twsupport_generator* g, const twsupport_events* events) {
    // The component already holds the address of `events`, so this changes what stands behind the
    // sink and need not register it again. It uses Call because it needs the Generator itself, not
    // the component.
    return Call(g, [events](Generator& object) { object.events.Set(events); });
}

int twsupport_generator_run_until_done(twsupport_generator* g) {
    // Work started on the host's loop would not be driven by the loop run below, so the call is
    // refused with a text. A null handle skips the test and is answered by Method.
    if (g && g->object->loop) {
        return g->errors->Set(TWSUPPORT_ERR_INVALID_ARGUMENT, "",
                              "the generator runs on the host's event loop; run that loop");
    }
    // The loop belongs to the calling thread. The whole run is inside the guard, so an exception
    // that leaves RunUntilDone comes back as the error number.
    return Method(g, [](auto& c) { twsupport::SimpleEventLoop::ForThisThread().RunUntilDone(c); });
}

char* twsupport_generator_get_filename(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.Filename(); });
}
int twsupport_generator_set_filename(twsupport_generator* g, const char* value) {
    // Text is called inside the lambda on purpose: its allocation can throw, and there the guard
    // turns that into TWSUPPORT_ERR_OUT_OF_MEMORY. Converted before Method, the exception would
    // leave through a C function. A null value becomes an empty string.
    return Method(g, [value](auto& c) { c.SetFilename(Text(value)); });
}
twsupport_bool twsupport_generator_get_raise_errors(const twsupport_generator* g) {
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.RaiseErrors()); });
}
int twsupport_generator_set_raise_errors(twsupport_generator* g, twsupport_bool value) {
    return Method(g, [value](auto& c) { c.SetRaiseErrors(Bool(value)); });
}
char* twsupport_generator_get_config_file_section(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.ConfigFileSection(); });
}
int twsupport_generator_set_config_file_section(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetConfigFileSection(Text(value)); });
}
char* twsupport_generator_get_config_file_section_separator(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.ConfigFileSectionSeparator(); });
}
int twsupport_generator_set_config_file_section_separator(twsupport_generator* g,
                                                          const char* value) {
    return Method(g, [value](auto& c) { c.SetConfigFileSectionSeparator(Text(value)); });
}
char* twsupport_generator_get_config_file_url(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.ConfigFileURL(); });
}
int twsupport_generator_set_config_file_url(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetConfigFileURL(Text(value)); });
}
twsupport_bool twsupport_generator_get_include_debug_files(const twsupport_generator* g) {
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.IncludeDebugFiles()); });
}
int twsupport_generator_set_include_debug_files(twsupport_generator* g, twsupport_bool value) {
    return Method(g, [value](auto& c) { c.SetIncludeDebugFiles(Bool(value)); });
}
twsupport_bool twsupport_generator_get_include_app_data(const twsupport_generator* g) {
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.IncludeAppData()); });
}
int twsupport_generator_set_include_app_data(twsupport_generator* g, twsupport_bool value) {
    return Method(g, [value](auto& c) { c.SetIncludeAppData(Bool(value)); });
}
int twsupport_generator_get_warning_size(const twsupport_generator* g) {
    return Get(g, 0, [](auto& c) { return int{c.WarningSize()}; });
}
int twsupport_generator_get_maximum_size(const twsupport_generator* g) {
    return Get(g, 0, [](auto& c) { return int{c.MaximumSize()}; });
}
char* twsupport_generator_get_created_file(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.CreatedFile(); });
}
int twsupport_generator_get_file_count(const twsupport_generator* g) {
    return Get(g, 0, [](auto& c) { return int{c.FileCount()}; });
}
char* twsupport_generator_get_sent_file(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.SentFile(); });
}
int twsupport_generator_get_support_file_size(const twsupport_generator* g) {
    return Get(g, 0, [](auto& c) { return int{c.SupportFileSize()}; });
}
twsupport_user_info* twsupport_generator_get_support_user_info(twsupport_generator* g) {
    // Starting from null covers the paths where the lambda never assigns: a null handle, or an
    // exception from SupportUserInfo. The error number is dropped because the pointer is the
    // result; the generator's record still holds the reason.
    twsupport_user_info* info = nullptr;
    (void)Method(g, [&info](auto& c) {
        info = twsupport::capi::UserInfoHandle(c.SupportUserInfo());
        // A null handle is turned into an exception so that the guard records out of memory;
        // otherwise the caller would get null with an error number of 0.
        if (!info) throw std::bad_alloc();
    });
    return info;
}
char* twsupport_generator_get_upload_location(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.UploadLocation(); });
}
char* twsupport_generator_get_email_support_id(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.EmailSupportID(); });
}
int twsupport_generator_set_email_support_id(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetEmailSupportID(Text(value)); });
}
char* twsupport_generator_get_email_subject(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.EmailSubject(); });
}
int twsupport_generator_set_email_subject(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetEmailSubject(Text(value)); });
}
char* twsupport_generator_get_email_body(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.EmailBody(); });
}
int twsupport_generator_set_email_body(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetEmailBody(Text(value)); });
}

int twsupport_generator_cancel_operation(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.CancelOperation(); });
}
int twsupport_generator_clear_files(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.ClearFiles(); });
}
int twsupport_generator_add_file(twsupport_generator* g, const char* file_name,
                                 twsupport_bool* result) {
    // There are two answers: the return value says whether the call ended without an exception,
    // and `result` carries what AddFile reported. A false from AddFile therefore still returns 0.
    return Method(g, [=](auto& c) { Put(result, CBool(c.AddFile(Text(file_name)))); });
}
int twsupport_generator_add_registry_key(twsupport_generator* g, int hkey, const char* reg_key,
                                         twsupport_bool* result) {
    // The key number is passed on unchanged. Predefined Windows keys have the top bit set and are
    // negative as an int: HKEY_LOCAL_MACHINE, 0x80000002, is -2147483646.
    return Method(g, [=](auto& c) { Put(result, CBool(c.AddRegistryKey(hkey, Text(reg_key)))); });
}
int twsupport_generator_clear_registry_keys(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.ClearRegistryKeys(); });
}
int twsupport_generator_can_upload(twsupport_generator* g, const char* filename, int* result) {
    return Method(g, [=](auto& c) { Put(result, int{c.CanUpload(Text(filename))}); });
}
int twsupport_generator_estimate_transfer_time(const twsupport_generator* g, int for_connection,
                                               int* result) {
    // The const handle again calls for Call. The number is cast to ConnectionSpeeds as it is, with
    // no range check at this level.
    return Call(g, [=](Generator& object) {
        Put(result, int{C(object).EstimateTransferTime(
                        static_cast<twsupport::ConnectionSpeeds>(for_connection))});
    });
}
int twsupport_generator_generate_support_file(twsupport_generator* g, twsupport_bool synchronous,
                                              int* result) {
    // `*result` is the component's own code and means something only when the function returns 0,
    // so the return value has to be checked first.
    return Method(g, [=](auto& c) { Put(result, int{c.GenerateSupportFile(Bool(synchronous))}); });
}
int twsupport_generator_save_support_file(twsupport_generator* g, const char* support_file,
                                          const char* dest_file_name) {
    return Method(g, [=](auto& c) { c.SaveSupportFile(Text(support_file), Text(dest_file_name)); });
}
int twsupport_generator_move_support_file(twsupport_generator* g, const char* dest_file_name) {
    return Method(g, [=](auto& c) { c.MoveSupportFile(Text(dest_file_name)); });
}
int twsupport_generator_transmit_support_file(twsupport_generator* g, const char* filename,
                                              const char* customer_id, const char* license_name,
                                              const char* product_specific_data,
                                              twsupport_bool synchronous, int* result) {
    return Method(g, [=](auto& c) {
        Put(result, int{c.TransmitSupportFile(Text(filename), Text(customer_id), Text(license_name),
                                              Text(product_specific_data), Bool(synchronous))});
    });
}
char* twsupport_generator_get_last_customer_id(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.LastCustomerID(); });
}
int twsupport_generator_set_last_customer_id(twsupport_generator* g, const char* value) {
    return Method(g, [value](auto& c) { c.SetLastCustomerID(Text(value)); });
}
int twsupport_generator_cleanup(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.Cleanup(); });
}
int twsupport_generator_verify_support_file(twsupport_generator* g, const char* filename,
                                            twsupport_bool* result) {
    return Method(g, [=](auto& c) { Put(result, CBool(c.VerifySupportFile(Text(filename)))); });
}

char* twsupport_generator_get_support_file_sha256(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.SupportFileSHA256(); });
}
twsupport_bool twsupport_generator_get_upload_without_tls(const twsupport_generator* g) {
    // TWSUPPORT_FALSE is also the fallback, so alone it does not prove that TLS was used; the
    // error number shows whether the getter ran.
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.LastTransmission().UploadWithoutTls); });
}
char* twsupport_generator_get_notify_address_error(const twsupport_generator* g) {
    // The lambda returns by value, so Duplicate works on a string of its own even if
    // LastTransmission returns a temporary.
    return String(g, [](auto& c) { return c.LastTransmission().NotifyAddressError; });
}
twsupport_bool twsupport_generator_get_told_by_mail(const twsupport_generator* g) {
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.LastTransmission().ToldByMail); });
}
twsupport_bool twsupport_generator_get_mail_with_tls(const twsupport_generator* g) {
    return Get(g, TWSUPPORT_FALSE, [](auto& c) { return CBool(c.LastTransmission().MailWithTls); });
}
char* twsupport_generator_get_mail_error(const twsupport_generator* g) {
    return String(g, [](auto& c) { return c.LastTransmission().MailError; });
}

int twsupport_generator_plan_support_file(twsupport_generator* g, twsupport_plan** result) {
    // Cleared before the handle is even checked, so after a failure the caller holds null and may
    // pass it to twsupport_plan_destroy.
    if (result) *result = nullptr;
    return Method(g, [=](auto& c) {
        // The unique_ptr frees the plan if PlanSupportFile throws or `result` is null. Ownership
        // passes to the caller only at the release, after nothing more can fail.
        auto plan = std::make_unique<twsupport_plan>();
        plan->entries = c.PlanSupportFile();
        if (result) *result = plan.release();
    });
}

// Null is allowed, as delete ignores it. The strings of entries read from this plan end with it.
void twsupport_plan_destroy(twsupport_plan* plan) { delete plan; }

int twsupport_plan_count(const twsupport_plan* plan) {
    // A null plan counts as empty, so a loop from 0 up to the count does nothing.
    return plan ? static_cast<int>(plan->entries.size()) : 0;
}

int twsupport_plan_entry_at(const twsupport_plan* plan, int index, twsupport_plan_entry* entry) {
    // Indexes start at 0: with three entries, 0 to 2 are accepted and 3 is refused. The null tests
    // come first because the size test reads the plan. On refusal `*entry` is left alone, and no
    // text is recorded, since a plan has no error record.
    if (!plan || !entry || index < 0 || static_cast<std::size_t>(index) >= plan->entries.size()) {
        return TWSUPPORT_ERR_INVALID_ARGUMENT;
    }
    const auto& e = plan->entries[static_cast<std::size_t>(index)];
    // Member and source are borrowed from the plan: they stay valid until twsupport_plan_destroy
    // and must not go to twsupport_free.
    entry->member = e.member.c_str();
    entry->source = e.source.c_str();
    // A double holds whole numbers exactly up to 2^53, far past the 2147483647 at which an int
    // would end.
    entry->size = static_cast<double>(e.size);
    entry->group = static_cast<int>(e.group);
    entry->stored = CBool(e.stored);
    entry->excluded = CBool(e.excluded);
    entry->scrubbed = CBool(e.scrubbed);
    return 0;
}

int twsupport_generator_exclude_entry(twsupport_generator* g, const char* source,
                                      twsupport_bool* result) {
    // A null source gives false without reaching ExcludeEntry, and the function still returns 0.
    // The test must come first, because `source` is passed on without Text.
    return Method(g, [=](auto& c) { Put(result, CBool(source && c.ExcludeEntry(source))); });
}
int twsupport_generator_include_entry(twsupport_generator* g, const char* source) {
    // Here null becomes an empty string and does reach the component, unlike in
    // twsupport_generator_exclude_entry.
    return Method(g, [=](auto& c) { c.IncludeEntry(Text(source)); });
}
int twsupport_generator_clear_exclusions(twsupport_generator* g) {
    return Method(g, [](auto& c) { c.ClearExclusions(); });
}

}  // extern "C"
