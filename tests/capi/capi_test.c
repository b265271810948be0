/* Drives the component through the C interface, as a host written in C would: details,
 * files, the error convention, background generation on the built-in loop and on a loop of
 * the host's, cancel from a progress handler, reading a support file back. Built as C89. */

#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "twsupport/twsupport_c.h"

/* Raised by CHECK and turned into the exit status by main; a failed check does not stop the run,
   so one run can report several. */
static int failures = 0;

/* The loop that runs once makes the macro a single statement, usable after an `if` without braces
   as in on_finished. The condition is evaluated exactly once, so calls with side effects may stand
   in it, such as same(), which frees its argument. */
#define CHECK(condition)                                                         \
    do {                                                                         \
        if (!(condition)) {                                                      \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* Compares a returned string with the expected one and frees it. */
static int same(char *value, const char *expected) {
    /* NULL counts as a mismatch instead of reaching strcmp. Only strings that the caller owns may
       be passed as `value`; the texts from twsupport_last_error are compared with strcmp in the
       tests, because they are not freed. */
    int equal = value != NULL && strcmp(value, expected) == 0;
    if (!equal) fprintf(stderr, "  got \"%s\", expected \"%s\"\n", value ? value : "(null)", expected);
    twsupport_free(value);
    return equal;
}

/* Room for the 200 characters taken from TMPDIR at most, the 22 of the template and the closing
   NUL. */
static char root[256];

static void path_in_root(char *out, size_t size, const char *relative) {
    /* The precision keeps space for the slash, the relative part and the NUL: with 512 bytes and
       "crash.log" the root may take 512 - 9 - 2 = 501 characters. The relative part must therefore
       be shorter than size - 2. */
    sprintf(out, "%.*s/%s", (int)(size - strlen(relative) - 2), root, relative);
}

static void make_folder(const char *relative) {
    char path[512];
    path_in_root(path, sizeof path, relative);
    /* Makes one level only, so the parent must exist already; root itself comes from mkdtemp. */
    mkdir(path, 0700);
}

static void set_location(const char *variable, const char *relative) {
    char path[512];
    path_in_root(path, sizeof path, relative);
    /* The 1 overwrites a value inherited from the shell, which would otherwise lead out of the
       temporary folder. setenv copies the text, so the local buffer may go. */
    setenv(variable, path, 1);
}

/* Everything the library and the test touch lives under one temporary folder. */
static void make_environment(void) {
    const char *tmp = getenv("TMPDIR");
    sprintf(root, "%.200s/twsupport-capi-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    /* mkdtemp replaces the X's in `root` itself, so no path may be built from it earlier. Without
       the folder no test can run, hence the exit at once, with a status other than the 1 of failed
       checks. */
    if (!mkdtemp(root)) {
        perror("mkdtemp");
        exit(2);
    }
    make_folder("home");
    make_folder("appdata");
    make_folder("common");
    make_folder("lib");
    make_folder("tmp");
    make_folder("fixed");
    make_folder("state");
    set_location("HOME", "home");
    set_location("XDG_CONFIG_HOME", "home/.config");
    set_location("XDG_DATA_HOME", "home/.local/share");
    set_location("XDG_STATE_HOME", "home/.local/state");
    set_location("XDG_CACHE_HOME", "home/.cache");
    /* Only the name is set here and no file is made; test_details_the_store_refuses later puts a
       folder in this place. */
    set_location("TWSUPPORT_REGISTRY", "registry.sqlite3");
    set_location("TWSUPPORT_USER_APPDATA", "appdata");
    set_location("TWSUPPORT_COMMON_APPDATA", "common");
    set_location("TWSUPPORT_LIBRARY_DIR", "lib");
    set_location("TWSUPPORT_TEMP_DIR", "tmp");
    set_location("TWSUPPORT_STATE_DIR", "state");
    set_location("TWSUPPORT_FIXED_DRIVES", "fixed");
    setenv("TWSUPPORT_RAM_DRIVES", "", 1);
}

/* What the events and the user interface saw. */
struct record {
    int started;
    int progress;
    int finished;
    int errors;
    int last_reason;
    /* Set by a test and read by on_progress: any non-zero value makes the handler ask for a cancel
       at its next call. */
    int cancel_at_progress;
    int prompts;
    int messages;
    /* A copy of at most 500 characters, kept so that a test can compare it with the created file's
       name after the run. */
    char finished_file[512];
    int left_out;
    /* Holds name, source and reason joined by "|": 100 + 1 + 500 + 1 + 400 characters and the NUL
       make 1003 bytes at most. */
    char left_out_text[1100];
};

/* The context of each event handler is the record that hear_everything put into the events. */
static void on_started(void *context) { ((struct record *)context)->started++; }

static void on_progress(void *context, float progress, int *cancel) {
    struct record *r = (struct record *)context;
    r->progress++;
    CHECK(progress >= 0.0f && progress <= 100.0f);
    /* The flag has to arrive as FALSE on each call, so a handler that does nothing lets the build
       go on. */
    CHECK(*cancel == TWSUPPORT_FALSE);
    if (r->cancel_at_progress) *cancel = TWSUPPORT_TRUE;
}

/* Set for a single run by test_host_loop_and_cancel. It is a global because the handler's context
   is the record, which knows no generator. */
static twsupport_generator *drop_events_of = NULL;

static void on_finished(void *context, const char *filename) {
    struct record *r = (struct record *)context;
    r->finished++;
    sprintf(r->finished_file, "%.500s", filename);
    /* A host may drop its events from inside one. */
    if (drop_events_of) CHECK(twsupport_generator_set_events(drop_events_of, NULL) == 0);
}

static void on_error(void *context, int reason, const char *description) {
    struct record *r = (struct record *)context;
    r->errors++;
    /* Keeps the latest reason only; `errors` tells how many there were. */
    r->last_reason = reason;
    CHECK(description != NULL);
}

static void on_left_out(void *context, const char *name, const char *source, const char *reason) {
    struct record *r = (struct record *)context;
    r->left_out++;
    sprintf(r->left_out_text, "%.100s|%.500s|%.400s", name, source, reason);
}

/* The e-mail prompt: confirms the address it is offered. */
static void on_input(void *context, const char *prompt, const char *title,
                     const char *default_text, twsupport_answer *answer) {
    struct record *r = (struct record *)context;
    (void)prompt;
    (void)title;
    r->prompts++;
    /* The reply travels through the answer handle, since the handler itself returns nothing. */
    twsupport_answer_set(answer, default_text);
}

static int on_message(void *context, const char *text, const char *title, int icon, int buttons) {
    (void)text;
    (void)title;
    (void)icon;
    (void)buttons;
    ((struct record *)context)->messages++;
    /* Each message is answered with OK whatever buttons it offers, so no test waits for a person;
       the count shows that a message came. */
    return TWSUPPORT_ANSWER_OK;
}

/* A host's own loop: it keeps the timers and the test fires them. */
struct host_loop {
    twsupport_timer *timers[8];
    /* Counts the timers ever started and does not go down on a cancel, so each slot is used once
       and an id keeps its meaning. */
    int count;
    int cancelled;
};

static unsigned long start_timer(void *context, int delay_ms, twsupport_timer *timer) {
    struct host_loop *loop = (struct host_loop *)context;
    CHECK(delay_ms == 50);
    /* A full table gives 0, which cannot be mistaken for a timer because ids begin at 1. */
    if (loop->count == 8) return 0;
    loop->timers[loop->count++] = timer;
    /* The count was raised just before, so the id is the slot's index plus one: the first timer
       sits in slot 0 and has id 1. */
    return (unsigned long)loop->count;
}

static void cancel_timer(void *context, unsigned long id) {
    struct host_loop *loop = (struct host_loop *)context;
    /* The range test keeps an unknown id, 0 included, from indexing outside the table; such a call
       is still counted below. */
    if (id >= 1 && id <= (unsigned long)loop->count) loop->timers[id - 1] = NULL;
    loop->cancelled++;
}

/* The events and the user interface, recorded into `r`. */
static void hear_everything(struct record *r, twsupport_events *events,
                            twsupport_user_interface *ui) {
    /* Clearing all three resets the counters and leaves NULL in the handlers not assigned below,
       edit_details among them. A test that wants another handler must set it after this call. The
       record must outlive the calls that can reach a handler, since its address becomes the
       context. */
    memset(r, 0, sizeof *r);
    memset(events, 0, sizeof *events);
    memset(ui, 0, sizeof *ui);
    events->context = r;
    events->creation_started = on_started;
    events->creation_progress = on_progress;
    events->creation_finished = on_finished;
    events->creation_error = on_error;
    events->creation_item_left_out = on_left_out;
    ui->context = r;
    ui->input_box = on_input;
    ui->show_message = on_message;
}

/* A property bag of the host's: one stored value, and what the component writes. */
struct bag {
    int writes;
    /* Holds the last write only: 20 + 1 + 40 characters and the NUL fit into the 64 bytes. */
    char written[64];
};

static twsupport_bool read_property(void *context, const char *name, twsupport_answer *answer) {
    (void)context;
    /* The bag knows a single property. FALSE says that it has no value for the name, and the
       component then keeps its default, as the check of the subject in test_property_bag shows. */
    if (strcmp(name, "CfgFileSection") != 0) return TWSUPPORT_FALSE;
    twsupport_answer_set(answer, "myproduct");
    return TWSUPPORT_TRUE;
}

static void write_property(void *context, const char *name, const char *value) {
    struct bag *b = (struct bag *)context;
    b->writes++;
    sprintf(b->written, "%.20s=%.40s", name, value);
}

static void test_property_bag(void) {
    struct bag b;
    twsupport_property_bag bag;
    /* The two NULLs stand for no user interface and no loop of the host's. */
    twsupport_generator *g = twsupport_generator_create(NULL, NULL);
    memset(&b, 0, sizeof b);
    bag.context = &b;
    bag.read_property = read_property;
    bag.write_property = write_property;
    CHECK(twsupport_generator_load(g, &bag) == 0);
    CHECK(same(twsupport_generator_get_config_file_section(g), "myproduct"));
    CHECK(same(twsupport_generator_get_email_subject(g), "New Support File"));
    /* Saving goes to the same bag that was loaded, so the one write must carry the section that
       read_property handed out. */
    CHECK(twsupport_generator_save(g, &bag) == 0);
    /* Only the value that differs from its default is written. */
    CHECK(b.writes == 1);
    CHECK(strcmp(b.written, "CfgFileSection=myproduct") == 0);
    CHECK(twsupport_generator_load(g, NULL) == TWSUPPORT_ERR_INVALID_ARGUMENT);
    twsupport_generator_destroy(g);
}

static void set_details(twsupport_generator *generator) {
    twsupport_user_info *info = twsupport_generator_get_support_user_info(generator);
    CHECK(info != NULL);
    CHECK(twsupport_user_info_set_contact_name(info, "Ada Lovelace") == 0);
    CHECK(twsupport_user_info_set_email(info, "ada@example.com") == 0);
    /* The handle is the caller's to destroy, separately from the generator, which stays in use. */
    twsupport_user_info_destroy(info);
}

static void test_properties_and_errors(void) {
    twsupport_generator *g = twsupport_generator_create(NULL, NULL);
    /* Begins as the opposite of the expected answer, so the check for FALSE also proves that the
       call wrote it; `seconds` begins at -1 for the same reason. */
    twsupport_bool added = TWSUPPORT_TRUE;
    int seconds = -1;
    CHECK(g != NULL);

    CHECK(twsupport_generator_init_new(g) == 0);
    CHECK(same(twsupport_generator_get_email_subject(g), "New Support File"));
    CHECK(twsupport_generator_get_include_debug_files(g) == TWSUPPORT_TRUE);
    CHECK(twsupport_generator_get_raise_errors(g) == TWSUPPORT_FALSE);
    CHECK(twsupport_generator_set_config_file_section_separator(g, ";") == 0);
    /* The setter above reports success, yet the separator reads back as "=": the check pins down
       that the value is fixed. */
    CHECK(same(twsupport_generator_get_config_file_section_separator(g), "="));
    CHECK(twsupport_generator_set_last_customer_id(g, "C-9") == 0);
    CHECK(same(twsupport_generator_get_last_customer_id(g), "C-9"));
    /* The escapes are the UTF-8 bytes of "é". A hexadecimal escape in C runs on over every hex
       digit that follows, so a letter from a to f directly after one would change the byte; the
       "t" and the "." end it. */
    CHECK(twsupport_generator_set_email_body(g, "It crashed \xc3\xa9t\xc3\xa9.") == 0);
    CHECK(same(twsupport_generator_get_email_body(g), "It crashed \xc3\xa9t\xc3\xa9."));

    /* Without RaiseErrors a missing file is a plain false. */
    CHECK(twsupport_generator_add_file(g, "/no/such/file.log", &added) == 0);
    CHECK(added == TWSUPPORT_FALSE);
    CHECK(strcmp(twsupport_last_error(g), "") == 0);

    /* With it, the error number and the texts of the convention. */
    CHECK(twsupport_generator_set_raise_errors(g, TWSUPPORT_TRUE) == 0);
    CHECK(twsupport_generator_get_raise_errors(g) == TWSUPPORT_TRUE);
    CHECK(twsupport_generator_add_file(g, "/no/such/file.log", &added) ==
          TWSUPPORT_SFE_FILE_DOES_NOT_EXIST);
    CHECK(twsupport_last_error_number(g) == TWSUPPORT_SFE_FILE_DOES_NOT_EXIST);
    CHECK(strcmp(twsupport_last_error_source(g), "SupportFileGenerator.AddFile") == 0);
    CHECK(strcmp(twsupport_last_error(g),
                 "The file you were trying to add to the support file does not exist - "
                 "/no/such/file.log") == 0);
    /* A refused file leaves no trace in the list. */
    CHECK(twsupport_generator_get_file_count(g) == 0);
    /* The next call that goes through clears it. */
    CHECK(twsupport_generator_clear_files(g) == 0);
    CHECK(twsupport_last_error_number(g) == 0);

    /* RaiseErrors is still TRUE from above, so the missing file comes back as an error number.
       Source and text must now be those of this call and not of AddFile. */
    CHECK(twsupport_generator_transmit_support_file(g, "/no/such.zip", "C1", "", "",
                                                    TWSUPPORT_TRUE, NULL) ==
          TWSUPPORT_SFE_FILE_DOES_NOT_EXIST);
    CHECK(strcmp(twsupport_last_error(g), "The specified support file does not exist!") == 0);
    CHECK(strcmp(twsupport_last_error_source(g), "SupportFileGenerator.TransmitSupportFile") == 0);

    /* Division by zero, the one error outside the convention. */
    CHECK(twsupport_generator_estimate_transfer_time(g, 0, &seconds) ==
          TWSUPPORT_ERR_DIVISION_BY_ZERO);
    CHECK(twsupport_generator_estimate_transfer_time(g, TWSUPPORT_CS_T1, &seconds) == 0);
    /* The list of files is empty at this point, so the estimate is 0; the -1 from the start would
       show that nothing had been written. */
    CHECK(seconds == 0);

    /* A NULL handle is refused, never followed. */
    CHECK(twsupport_generator_cleanup(NULL) == TWSUPPORT_ERR_INVALID_ARGUMENT);
    /* Functions that return a string report a NULL handle with NULL, those that return a number
       with an error code. */
    CHECK(twsupport_generator_get_filename(NULL) == NULL);
    CHECK(strcmp(twsupport_last_error(NULL), "") == 0);
    twsupport_generator_destroy(g);
    /* Destroying NULL has to be harmless, as with free. */
    twsupport_generator_destroy(NULL);
}

static void write_file(const char *path, const char *content) {
    /* Binary mode writes each "\n" as a single byte, which the exact sizes checked by the tests
       depend on. */
    FILE *f = fopen(path, "wb");
    CHECK(f != NULL);
    /* CHECK only counts the failure and carries on, so the function must leave before fputs gets a
       NULL stream. */
    if (!f) return;
    fputs(content, f);
    fclose(f);
}

static void test_generate_and_read_back(void) {
    struct record r;
    twsupport_events events;
    twsupport_user_interface ui;
    twsupport_generator *g;
    twsupport_generator *reader;
    twsupport_bool ok = TWSUPPORT_FALSE;
    int status = -1;
    char added[512];
    char *created;

    hear_everything(&r, &events, &ui);

    g = twsupport_generator_create(&ui, NULL);
    CHECK(g != NULL);
    CHECK(twsupport_generator_set_events(g, &events) == 0);
    set_details(g);
    CHECK(twsupport_generator_set_email_support_id(g, "CASE-42") == 0);
    CHECK(twsupport_generator_set_email_subject(g, "Crash on start") == 0);
    CHECK(twsupport_generator_set_email_body(g, "First line\r\nsecond line") == 0);

    path_in_root(added, sizeof added, "crash.log");
    write_file(added, "the log of a crash\n");
    CHECK(twsupport_generator_add_file(g, added, &ok) == 0);
    CHECK(ok == TWSUPPORT_TRUE);
    CHECK(twsupport_generator_get_file_count(g) == 1);
    /* "the log of a crash" has 18 characters, and the line feed makes 19. */
    CHECK(twsupport_generator_get_support_file_size(g) == 19);

    /* The plan before the build: the host's file comes first, the information text after. */
    {
        twsupport_plan *plan = NULL;
        twsupport_plan_entry entry;
        CHECK(twsupport_generator_plan_support_file(g, &plan) == 0);
        /* At least two, not exactly two: further entries may follow the pair examined here. */
        CHECK(plan != NULL && twsupport_plan_count(plan) >= 2);
        CHECK(twsupport_plan_entry_at(plan, 0, &entry) == 0);
        CHECK(strcmp(entry.member, "crash.log") == 0 && strcmp(entry.source, added) == 0);
        /* The size in an entry is a floating-point number; a small whole number such as 19 is
           exact in it, so comparing with == is sound. */
        CHECK(entry.size == 19.0 && entry.group == TWSUPPORT_GROUP_ADDED_BY_HOST);
        CHECK(entry.excluded == TWSUPPORT_FALSE);
        CHECK(twsupport_plan_entry_at(plan, 1, &entry) == 0);
        CHECK(strcmp(entry.member, "SupportInfo.txt") == 0);
        CHECK(entry.group == TWSUPPORT_GROUP_INFORMATION_TEXT);
        CHECK(twsupport_plan_entry_at(plan, 99, &entry) == TWSUPPORT_ERR_INVALID_ARGUMENT);
        twsupport_plan_destroy(plan);
        CHECK(twsupport_generator_exclude_entry(g, "", &ok) == 0);
        CHECK(ok == TWSUPPORT_FALSE);
    }

    /* In the background: nothing happens until the loop runs. */
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, &status) == 0);
    /* In the background this status only says that the start was accepted; the outcome arrives
       through the events. */
    CHECK(status == TWSUPPORT_SFGF_OK);
    CHECK(r.started == 0);
    /* Possible because the generator was created without a loop of the host's;
       test_host_loop_and_cancel checks the refusal in the other case. */
    CHECK(twsupport_generator_run_until_done(g) == 0);
    CHECK(r.started == 1);
    CHECK(r.progress >= 1);
    CHECK(r.finished == 1);
    CHECK(r.errors == 0);
    CHECK(r.prompts == 1);
    /* The string belongs to the test and is needed until after the generator has been destroyed,
       so it is freed on the last line. */
    created = twsupport_generator_get_created_file(g);
    CHECK(created != NULL && strcmp(created, r.finished_file) == 0);
    {
        char *sha = twsupport_generator_get_support_file_sha256(g);
        /* SHA-256 yields 32 bytes, written as two hexadecimal digits each. */
        CHECK(sha != NULL && strlen(sha) == 64);
        twsupport_free(sha);
    }
    CHECK(twsupport_generator_verify_support_file(g, created, &ok) == 0);
    CHECK(ok == TWSUPPORT_TRUE);
    /* A file that exists but is no support file is a plain FALSE and not an error of the call. */
    CHECK(twsupport_generator_verify_support_file(g, added, &ok) == 0);
    CHECK(ok == TWSUPPORT_FALSE);

    /* Another component reads the information text back: the reference with its
     * brackets; the subject and body lines are not among the keys it reads. */
    reader = twsupport_generator_create(&ui, NULL);
    CHECK(twsupport_generator_set_email_subject(reader, "kept") == 0);
    /* Setting the name is what makes the reader take in the file, so the subject had to be set
       before: "kept" would be gone if the read touched it. */
    CHECK(twsupport_generator_set_filename(reader, created) == 0);
    CHECK(same(twsupport_generator_get_filename(reader), created));
    CHECK(same(twsupport_generator_get_email_support_id(reader), "[CASE-42]"));
    CHECK(same(twsupport_generator_get_email_subject(reader), "kept"));
    twsupport_generator_destroy(reader);

    /* Destroying runs Cleanup: the support file goes. */
    twsupport_generator_destroy(g);
    /* Checks that the file no longer exists; the name is still valid because it is the test's own
       string. */
    CHECK(access(created, F_OK) != 0);
    twsupport_free(created);
}

static void test_host_loop_and_cancel(void) {
    struct record r;
    struct host_loop loop;
    twsupport_events events;
    twsupport_user_interface ui;
    twsupport_event_loop c_loop;
    twsupport_generator *g;
    int status = -1;

    hear_everything(&r, &events, &ui);
    /* The count must be 0 before the first timer, since start_timer uses it as the index. */
    memset(&loop, 0, sizeof loop);
    c_loop.context = &loop;
    c_loop.start_timer = start_timer;
    c_loop.cancel_timer = cancel_timer;

    g = twsupport_generator_create(&ui, &c_loop);
    CHECK(twsupport_generator_set_events(g, &events) == 0);
    set_details(g);
    /* With a loop of the host's the component cannot wait by itself, so it refuses and the test
       has to fire the timer. */
    CHECK(twsupport_generator_run_until_done(g) == TWSUPPORT_ERR_INVALID_ARGUMENT);
    CHECK(strstr(twsupport_last_error(g), "host's event loop") != NULL);

    /* Two starts before the timer fires: one timer, one run. */
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, &status) == 0);
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, &status) == 0);
    CHECK(loop.count == 1);
    CHECK(r.started == 0);
    /* The test plays the loop here. The whole build runs inside this call, so both the start and
       the finish have been heard when it returns. */
    twsupport_timer_fire(loop.timers[0]);
    CHECK(r.started == 1);
    CHECK(r.finished == 1);

    /* A progress handler that stores TRUE in Cancel stops the build. */
    r.cancel_at_progress = 1;
    /* TRUE makes the call run the build to its end before it returns, so `status` is the final
       outcome and no timer is involved. */
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_TRUE, &status) == 0);
    CHECK(status == TWSUPPORT_SFGF_USER_CANCELLED);
    /* A cancel is reported through the error event, while the finished count stays at 1. */
    CHECK(r.errors == 1);
    CHECK(r.last_reason == TWSUPPORT_SFGF_USER_CANCELLED);
    {
        char *created = twsupport_generator_get_created_file(g);
        /* same() frees the string, so no twsupport_free follows. */
        CHECK(same(created, ""));
    }

    /* Events dropped from inside CreationFinished: the next run is heard no more. */
    r.cancel_at_progress = 0;
    CHECK(twsupport_generator_cleanup(g) == 0);
    drop_events_of = g;
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_TRUE, &status) == 0);
    /* Cleared as soon as the run is over: the generator dies at the end of this test and the
       global would point to freed memory. */
    drop_events_of = NULL;
    /* One finish from the timer run, none from the cancelled one and one from this run. */
    CHECK(r.finished == 2);
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_TRUE, &status) == 0);
    CHECK(status == TWSUPPORT_SFGF_OK);
    /* The status shows that this build succeeded, so the unchanged count means that the dropped
       events stayed silent. */
    CHECK(r.finished == 2);

    /* A timer still pending when the component goes is cancelled with the host. */
    r.cancel_at_progress = 0;
    CHECK(twsupport_generator_cleanup(g) == 0);
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, &status) == 0);
    /* The builds made with TRUE took no timer, so this is only the second one, in slot 1. */
    CHECK(loop.count == 2);
    twsupport_generator_destroy(g);
    /* Exactly one cancel: the first timer had fired and needed none, the second was still waiting. */
    CHECK(loop.cancelled == 1);
}

static void test_configuration_and_details(void) {
    twsupport_configuration *c = twsupport_configuration_create();
    twsupport_user_info *info = twsupport_user_info_create();
    /* A second, separate object, so that what it shows later can only have come through the store. */
    twsupport_user_info *again = twsupport_user_info_create();
    twsupport_bool blocked = TWSUPPORT_FALSE;
    CHECK(c != NULL && info != NULL && again != NULL);

    CHECK(twsupport_configuration_set_configuration_text(
              c, "supportfile.limits.warning=900\nblocked.twquids=X1 X2\n") == 0);
    /* The list was given as "X1 X2": blanks separate its items, and the lower-case "x2" must match
       without regard to case. */
    CHECK(twsupport_configuration_is_twquid_blocked(c, "x2", &blocked) == 0);
    CHECK(blocked == TWSUPPORT_TRUE);
    CHECK(twsupport_configuration_is_twquid_blocked(c, "X3", &blocked) == 0);
    CHECK(blocked == TWSUPPORT_FALSE);
    CHECK(twsupport_configuration_sup_file_warning_size(c) == 900);
    /* The text went in with bare line feeds and comes back with CR LF at each line end. */
    CHECK(same(twsupport_configuration_get_configuration_text(c),
               "supportfile.limits.warning=900\r\nblocked.twquids=X1 X2\r\n"));
    CHECK(same(twsupport_configuration_get_setting(c, "NoSuchKey", "fallback"), "fallback"));

    CHECK(twsupport_user_info_set_contact_name(info, "Grace Hopper") == 0);
    CHECK(twsupport_user_info_set_address(info, "1 Navy Way\r\nArlington") == 0);
    /* Name and address are set but no e-mail address: not enough with TRUE, enough with FALSE.
       `blocked` merely serves again as the variable for the answer. */
    CHECK(twsupport_user_info_info_sufficient(info, TWSUPPORT_TRUE, &blocked) == 0);
    CHECK(blocked == TWSUPPORT_FALSE);
    CHECK(twsupport_user_info_info_sufficient(info, TWSUPPORT_FALSE, &blocked) == 0);
    CHECK(blocked == TWSUPPORT_TRUE);
    CHECK(twsupport_user_info_save_user_details(info, NULL) == 0);
    CHECK(twsupport_user_info_load_user_details(again, "") == 0);
    CHECK(same(twsupport_user_info_get_contact_name(again), "Grace Hopper"));
    /* The line break within the address has to survive storing and loading. */
    CHECK(same(twsupport_user_info_get_address(again), "1 Navy Way\r\nArlington"));

    twsupport_user_info_destroy(again);
    twsupport_user_info_destroy(info);
    twsupport_configuration_destroy(c);
}

/* A details dialog of the host's: first OK with the e-mail box empty (refused), then the
 * address typed in and OK again. */
static void edit_details(void *context, twsupport_details_dialog *dialog) {
    struct record *r = (struct record *)context;
    /* The TRUE that the test passes to twsupport_user_info_show_edit_dialog arrives here. */
    CHECK(twsupport_details_dialog_need_email(dialog) == TWSUPPORT_TRUE);
    CHECK(same(twsupport_details_dialog_box_text(dialog, TWSUPPORT_BOX_CONTACT_NAME), "Ada Lovelace"));
    CHECK(twsupport_details_dialog_box_text(dialog, 5) == NULL);
    CHECK(twsupport_details_dialog_set_box_text(dialog, TWSUPPORT_BOX_EMAIL, "") == 0);
    CHECK(twsupport_details_dialog_ok(dialog) == TWSUPPORT_FALSE);
    /* The refusal reaches the user through the host's own show_message, so on_message has counted
       it by the time the OK call returns. */
    CHECK(r->messages == 1);
    CHECK(twsupport_details_dialog_set_box_text(dialog, TWSUPPORT_BOX_EMAIL, "ada@new.example") == 0);
    CHECK(twsupport_details_dialog_ok(dialog) == TWSUPPORT_TRUE);
}

static void test_details_dialog_of_the_host(void) {
    struct record r;
    twsupport_events events;
    twsupport_user_interface ui;
    twsupport_generator *g;
    twsupport_user_info *info;
    twsupport_bool ok = TWSUPPORT_FALSE;

    hear_everything(&r, &events, &ui);
    /* Must come after hear_everything, which clears the structure, and is set before the generator
       is created with it. */
    ui.edit_details = edit_details;
    g = twsupport_generator_create(&ui, NULL);
    info = twsupport_generator_get_support_user_info(g);
    /* Replaces the name that an earlier test left in the store; edit_details expects this one in
       the box. */
    CHECK(twsupport_user_info_set_contact_name(info, "Ada Lovelace") == 0);
    CHECK(twsupport_user_info_save_user_details(info, NULL) == 0);
    /* The host's edit_details runs inside this call, and `ok` carries the outcome of the dialog. */
    CHECK(twsupport_user_info_show_edit_dialog(info, TWSUPPORT_TRUE, TWSUPPORT_BUTTON_FACE_COLOUR,
                                               &ok) == 0);
    CHECK(ok == TWSUPPORT_TRUE);
    CHECK(same(twsupport_user_info_get_email(info), "ada@new.example"));
    twsupport_user_info_destroy(info);
    twsupport_generator_destroy(g);
}

static void remove_tree(void) {
    char command[600];
    /* The quotes keep a folder name with spaces in one piece. `root` holds 255 characters at most,
       so the precision does not shorten the path that is to be removed. */
    sprintf(command, "rm -rf '%.500s'", root);
    if (system(command) != 0) fprintf(stderr, "could not remove %s\n", root);
}

/* A store that cannot take the details is an error of the call, with the store's reason,
 * whatever RaiseErrors says. */
static void test_details_the_store_refuses(void) {
    char store[512];
    twsupport_user_info *info = twsupport_user_info_create();
    path_in_root(store, sizeof store, "registry.sqlite3");
    /* The result is ignored because the file need not exist. Details stored by earlier tests are
       lost here, so a test that needs them cannot run after this one. */
    remove(store);
    CHECK(mkdir(store, 0700) == 0); /* a folder where the store's file would be */
    CHECK(twsupport_user_info_set_contact_name(info, "Katherine Johnson") == 0);
    CHECK(twsupport_user_info_save_user_details(info, NULL) == TWSUPPORT_ERR_DETAILS_NOT_STORED);
    /* The error texts are read from the details handle here; each handle that made the failing
       call can be asked, not only a generator. */
    CHECK(strstr(twsupport_last_error(info), "could not be stored") != NULL);
    rmdir(store);
    twsupport_user_info_destroy(info);
}

/* A file of the plan that vanished before the build is named to the host. */
static void test_entry_left_out(void) {
    struct record r;
    twsupport_events events;
    twsupport_user_interface ui;
    twsupport_generator *g;
    twsupport_plan *plan = NULL;
    twsupport_bool ok = TWSUPPORT_FALSE;
    int status = -1;
    char gone[512];
    char expected[1100];

    hear_everything(&r, &events, &ui);
    g = twsupport_generator_create(&ui, NULL);
    CHECK(twsupport_generator_set_events(g, &events) == 0);
    set_details(g);
    path_in_root(gone, sizeof gone, "gone.log");
    write_file(gone, "soon gone\n");
    CHECK(twsupport_generator_add_file(g, gone, &ok) == 0);
    CHECK(twsupport_generator_plan_support_file(g, &plan) == 0);
    /* The file had to exist for the adding and the planning; it is removed only now, so that the
       build is the first to miss it. */
    twsupport_plan_destroy(plan);
    CHECK(unlink(gone) == 0);
    CHECK(twsupport_generator_generate_support_file(g, TWSUPPORT_TRUE, &status) == 0);
    /* A missing file does not fail the build: the support file is still made and the loss is only
       reported. */
    CHECK(status == TWSUPPORT_SFGF_OK);
    CHECK(r.left_out == 1);
    /* The source is cut at 500 characters just as on_left_out does, so a long temporary path does
       not break the comparison. */
    sprintf(expected, "gone.log|%.500s|it is no longer there", gone);
    CHECK(strcmp(r.left_out_text, expected) == 0);
    twsupport_generator_destroy(g);
}

int main(void) {
    /* Comes before any call into the library, which must already find the redirected locations,
       and before any path is built from `root`. */
    make_environment();
    CHECK(strlen(twsupport_version()) > 0);
    test_properties_and_errors();
    test_generate_and_read_back();
    test_entry_left_out();
    test_host_loop_and_cancel();
    test_configuration_and_details();
    test_details_dialog_of_the_host();
    test_property_bag();
    /* Last of the tests, because it removes the store that the others share. */
    test_details_the_store_refuses();
    remove_tree();
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    /* The number of failures is not used as the status: a process status keeps eight bits on
       POSIX, so 256 failures would look like success. */
    return failures ? 1 : 0;
}
