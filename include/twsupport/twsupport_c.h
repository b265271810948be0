#ifndef TWSUPPORT_TWSUPPORT_C_H
#define TWSUPPORT_TWSUPPORT_C_H

/*
 * The support file component for hosts written in C or in any language that calls C
 * (Python ctypes, C#, Go, Rust ...). ISO C89; compiles as C and as C++.
 *
 * Conventions, the same for every function:
 *
 * - Handles are opaque. Each *_create has its *_destroy; destroying NULL does nothing.
 * - Strings in and out are UTF-8. A NULL string argument counts as "".
 * - A string that a function returns (char *) belongs to the caller, who frees it with
 *   twsupport_free(). NULL means the string could not be made (out of memory, a NULL
 *   handle); twsupport_last_error() says which.
 * - Booleans (twsupport_bool) are automation booleans: true is -1 (TWSUPPORT_TRUE), false
 *   is 0. Any value other than 0 passed in counts as true.
 * - 32-bit values are int.
 * - Methods return an error number: 0 when the call went through, otherwise the number of
 *   the error, whose description twsupport_last_error(handle) gives. The result of a method
 *   is written to its last argument, which may be NULL when the caller does not want it.
 *   AddFile, AddRegistryKey and TransmitSupportFile follow the component's error
 *   convention: with RaiseErrors set, bad input returns a TWSUPPORT_SFE_* number; without
 *   it they return 0 and write the failure value (false, or a SupportFileTransmitStatus).
 *   Every other outcome is a status result or an event, whatever RaiseErrors says.
 *   The numbers that any call can return besides: TWSUPPORT_ERR_DIVISION_BY_ZERO
 *   (EstimateTransferTime with speed 0), TWSUPPORT_ERR_INVALID_ARGUMENT (a NULL handle
 *   or a value out of range), TWSUPPORT_ERR_OUT_OF_MEMORY and TWSUPPORT_ERR_INTERNAL.
 *   No C++ exception ever leaves a function of this header.
 * - Threads: a generator and everything obtained from it are used on one thread, the
 *   host's user-interface thread; callbacks are called on that thread, inside the call
 *   that raises them.
 * - Background work needs a running loop: twsupport_generator_generate_support_file()
 *   without Synchronous (and a transmission without it) only arms a timer and returns
 *   0 at once. Give the generator your own loop (twsupport_event_loop), or run the
 *   built-in one with twsupport_generator_run_until_done().
 */

/* Windows: the DLL exports these and its users import them; the static library
 * (TWSUPPORT_STATIC, which its users define too) marks nothing. */
#if defined(_WIN32)
#if defined(TWSUPPORT_STATIC)
#define TWSUPPORT_C_API
#elif defined(TWSUPPORT_BUILDING)
#define TWSUPPORT_C_API __declspec(dllexport)
#else
#define TWSUPPORT_C_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TWSUPPORT_C_API __attribute__((visibility("default")))
#else
#define TWSUPPORT_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int twsupport_bool;
#define TWSUPPORT_TRUE (-1)
#define TWSUPPORT_FALSE 0

/* SupportFileGenerateStatus */
#define TWSUPPORT_SFGF_OK 0
#define TWSUPPORT_SFGF_NO_USER_INFO 1
#define TWSUPPORT_SFGF_NO_TEMP_FOLDER 2
#define TWSUPPORT_SFGF_USER_CANCELLED 3

/* SupportFileTransmitStatus */
#define TWSUPPORT_SFTF_OK 0
#define TWSUPPORT_SFTF_NO_INTERNET 1
#define TWSUPPORT_SFTF_UNABLE_TO_CONNECT 2
#define TWSUPPORT_SFTF_UNABLE_TO_WRITE_FILE 3
#define TWSUPPORT_SFTF_UNABLE_TO_READ_SOURCE_FILE 4
#define TWSUPPORT_SFTF_USER_CANCELLED 5
#define TWSUPPORT_SFTF_SUPPORT_CFG_FILE_NOT_FOUND 6
#define TWSUPPORT_SFTF_NO_CUSTOMER_ID 7
#define TWSUPPORT_SFTF_SOURCE_FILE_NOT_FOUND 8
#define TWSUPPORT_SFTF_NO_EMAIL_ADDRESS 9
#define TWSUPPORT_SFTF_FILE_TOO_LARGE 10
#define TWSUPPORT_SFTF_NO_PRODUCT_REF 11
#define TWSUPPORT_SFTF_EMAIL_NOTIFY_FAILED 12
#define TWSUPPORT_SFTF_EMAIL_ADDRESS_BLOCKED 13
#define TWSUPPORT_SFTF_UID_BLOCKED 14

/* SupportFileWarning */
#define TWSUPPORT_SFW_FILE_SIZE_EXCEEDS_WARNING (-2147221503) /* 0x80040001 */

/* SupportFileError: the numbers of the component's error convention */
#define TWSUPPORT_SFE_FILE_DOES_NOT_EXIST (-2147221503) /* 0x80040001 */
#define TWSUPPORT_SFE_NO_PRODUCT_REF (-2147221502)      /* 0x80040002 */
#define TWSUPPORT_SFE_NO_CUSTOMER_ID (-2147221501)      /* 0x80040003 */
#define TWSUPPORT_SFE_NOEMAIL (-2147221500)             /* 0x80040004 */
#define TWSUPPORT_SFE_REG_DOES_NOT_EXIST (-2147221499)  /* 0x80040005 */
/* The store kept the old details (twsupport_user_info_save_user_details). */
#define TWSUPPORT_ERR_DETAILS_NOT_STORED (-2147221498)  /* 0x80040006 */

/* Errors of the automation runtime that any call may return. */
#define TWSUPPORT_ERR_INVALID_ARGUMENT 5
#define TWSUPPORT_ERR_OUT_OF_MEMORY 7
#define TWSUPPORT_ERR_DIVISION_BY_ZERO 11
#define TWSUPPORT_ERR_INTERNAL 51

/* ConnectionSpeeds, kilobits per second */
#define TWSUPPORT_CS_DIALUP 32
#define TWSUPPORT_CS_ISDN 64
#define TWSUPPORT_CS_DUAL_ISDN 128
#define TWSUPPORT_CS_ADSL_LOW 128
#define TWSUPPORT_CS_ADSL_MED 256
#define TWSUPPORT_CS_ADSL_HIGH 512
#define TWSUPPORT_CS_T1 2048

/* enGetSupportConfigResult */
#define TWSUPPORT_GSCR_OK 0
#define TWSUPPORT_GSCR_NO_INTERNET 1
#define TWSUPPORT_GSCR_SUPPORT_CFG_FILE_NOT_FOUND 2

/* Dispatch numbers of the events (the members of twsupport_events, in this order). */
#define TWSUPPORT_EV_CREATION_STARTED 1
#define TWSUPPORT_EV_CREATION_PROGRESS 2
#define TWSUPPORT_EV_CREATION_FINISHED 3
#define TWSUPPORT_EV_CREATION_ERROR 4
#define TWSUPPORT_EV_TRANSMISSION_STARTED 5
#define TWSUPPORT_EV_TRANSMISSION_PROGRESS 6
#define TWSUPPORT_EV_TRANSMISSION_FINISHED 7
#define TWSUPPORT_EV_TRANSMISSION_ERROR 8
#define TWSUPPORT_EV_TRANSMISSION_WARNING 9
#define TWSUPPORT_EV_SAVE_FINISHED 10
#define TWSUPPORT_EV_SAVE_ERROR 11

/* Dispatch numbers of the members of CSupportUserInfo. */
#define TWSUPPORT_DISP_CONTACT_NAME 0x40030019
#define TWSUPPORT_DISP_COMPANY 0x4003001A
#define TWSUPPORT_DISP_ADDRESS 0x4003001B
#define TWSUPPORT_DISP_EMAIL 0x4003001C
#define TWSUPPORT_DISP_TELEPHONE 0x4003001D
#define TWSUPPORT_DISP_INFO_SUFFICIENT 0x60030000
#define TWSUPPORT_DISP_SHOW_EDIT_DIALOG 0x60030001
#define TWSUPPORT_DISP_FULL_INFORMATION 0x60030002
#define TWSUPPORT_DISP_FULL_SIMPLE_INFORMATION 0x60030003
#define TWSUPPORT_DISP_SET_FROM_FULL_INFORMATION 0x60030004
#define TWSUPPORT_DISP_SAVE_USER_DETAILS 0x60030005
#define TWSUPPORT_DISP_LOAD_USER_DETAILS 0x60030006

/* Registry roots for AddRegistryKey */
#define TWSUPPORT_HKEY_CLASSES_ROOT (-2147483647 - 1)
#define TWSUPPORT_HKEY_CURRENT_USER (-2147483647)
#define TWSUPPORT_HKEY_LOCAL_MACHINE (-2147483646)
#define TWSUPPORT_HKEY_USERS (-2147483645)
#define TWSUPPORT_HKEY_PERFORMANCE_DATA (-2147483644)

/* The system colour of button faces: the default back colour of the details dialog. */
#define TWSUPPORT_BUTTON_FACE_COLOUR (-2147483633)

typedef struct twsupport_generator twsupport_generator;
typedef struct twsupport_user_info twsupport_user_info;
typedef struct twsupport_configuration twsupport_configuration;

/* Frees a string returned by this library. NULL does nothing. */
TWSUPPORT_C_API void twsupport_free(void *memory);

/* The library's version, "major.minor.patch"; a static string, not to be freed. */
TWSUPPORT_C_API const char *twsupport_version(void);

/*
 * The description of the error that the last call on `handle` returned ("" when it
 * succeeded). `handle` is a twsupport_generator, twsupport_user_info or
 * twsupport_configuration. The text belongs to the handle and stays valid until the next
 * call on it; do not free it. twsupport_last_error_source() gives the error's source
 * ("SupportFileGenerator.AddFile", ...).
 */
TWSUPPORT_C_API const char *twsupport_last_error(const void *handle);
TWSUPPORT_C_API const char *twsupport_last_error_source(const void *handle);
TWSUPPORT_C_API int twsupport_last_error_number(const void *handle);

/* ---- Events ------------------------------------------------------------------------- */

/*
 * The component's events, each with its dispatch number's arguments. Any member may be
 * NULL. `cancel` is the component's cancel flag itself: read it, and store TRUE to stop
 * the running operation (or FALSE to clear the flag). Strings passed to a callback are
 * valid only during the call.
 */
typedef struct twsupport_events {
    void *context;
    void (*creation_started)(void *context);                                    /* 1 */
    void (*creation_progress)(void *context, float progress, int *cancel);      /* 2 */
    void (*creation_finished)(void *context, const char *filename);             /* 3 */
    void (*creation_error)(void *context, int reason, const char *description); /* 4 */
    void (*transmission_started)(void *context);                                /* 5 */
    void (*transmission_progress)(void *context, float progress, int *cancel);  /* 6 */
    void (*transmission_finished)(void *context);                               /* 7 */
    void (*transmission_error)(void *context, int reason, const char *description); /* 8 */
    void (*transmission_warning)(void *context, int reason, int *cancel);       /* 9 */
    void (*save_finished)(void *context, const char *filename);                 /* 10 */
    void (*save_error)(void *context, const char *filename, const char *description); /* 11 */
    /* No dispatch number: an entry that the build left out although it was to go in (it
     * vanished or could not be read, also part-way): its member name, the file it was to be
     * read from, and why, in words for the user. */
    void (*creation_item_left_out)(void *context, const char *name, const char *source,
                                   const char *reason);
} twsupport_events;

/* ---- Host interfaces ---------------------------------------------------------------- */

/* Where a callback that answers with text puts its answer; the library copies it. */
typedef struct twsupport_answer twsupport_answer;
TWSUPPORT_C_API void twsupport_answer_set(twsupport_answer *answer, const char *text);

/* The personal details dialog while a host's edit_details callback shows it. */
typedef struct twsupport_details_dialog twsupport_details_dialog;
/* The five boxes, in the order of the record's fields. */
#define TWSUPPORT_BOX_CONTACT_NAME 0
#define TWSUPPORT_BOX_COMPANY 1
#define TWSUPPORT_BOX_ADDRESS 2
#define TWSUPPORT_BOX_EMAIL 3
#define TWSUPPORT_BOX_TELEPHONE 4
/* The text of a box (NULL for a box number out of range); free it with twsupport_free. */
TWSUPPORT_C_API char *twsupport_details_dialog_box_text(const twsupport_details_dialog *dialog,
                                                        int box);
/* What the user typed into a box. */
TWSUPPORT_C_API int twsupport_details_dialog_set_box_text(twsupport_details_dialog *dialog,
                                                          int box, const char *text);
/* The dialog's description text, the one it shows above the boxes. */
TWSUPPORT_C_API char *twsupport_details_dialog_description(const twsupport_details_dialog *dialog);
/* TRUE when the e-mail address is required. */
TWSUPPORT_C_API twsupport_bool twsupport_details_dialog_need_email(
    const twsupport_details_dialog *dialog);
/* The OK button: refuses (with a message through show_message, and returns FALSE) while a
 * required box is empty; otherwise stores the details, closes and returns TRUE. */
TWSUPPORT_C_API twsupport_bool twsupport_details_dialog_ok(twsupport_details_dialog *dialog);
/* The Cancel button: closes; nothing is stored. */
TWSUPPORT_C_API void twsupport_details_dialog_cancel(twsupport_details_dialog *dialog);

/* Buttons and icons of show_message, and its answers. */
#define TWSUPPORT_BUTTONS_OK 0
#define TWSUPPORT_BUTTONS_OK_CANCEL 1
#define TWSUPPORT_BUTTONS_YES_NO 2
#define TWSUPPORT_ICON_NONE 0
#define TWSUPPORT_ICON_INFORMATION 1
#define TWSUPPORT_ICON_EXCLAMATION 2
#define TWSUPPORT_ICON_CRITICAL 3
#define TWSUPPORT_ICON_QUESTION 4
#define TWSUPPORT_ANSWER_OK 0
#define TWSUPPORT_ANSWER_CANCEL 1
#define TWSUPPORT_ANSWER_YES 2
#define TWSUPPORT_ANSWER_NO 3

/*
 * What the component shows to the person at the keyboard. Every call is modal and made on
 * the host's thread. A NULL member is done by the console user interface (prompts on the
 * terminal when standard input is one; otherwise defaults and safe answers).
 */
typedef struct twsupport_user_interface {
    void *context;
    /* Returns a TWSUPPORT_ANSWER_* value. */
    int (*show_message)(void *context, const char *text, const char *title, int icon,
                        int buttons);
    /* One line of text into `answer`; leaving it unset answers "" (the user cancelled). */
    void (*input_box)(void *context, const char *prompt, const char *title,
                      const char *default_text, twsupport_answer *answer);
    /* The save dialog. `filters` is "description|pattern|description|pattern...";
     * `selected_filter` is 1-based. Returns TRUE with the chosen full path in `answer`, or
     * FALSE when the user cancels. */
    twsupport_bool (*save_dialog)(void *context, const char *title, const char *filters,
                                  int selected_filter, const char *initial_folder,
                                  const char *initial_file_name, const char *default_extension,
                                  twsupport_answer *answer);
    /* Shows the personal details dialog until the user presses OK (twsupport_details_
     * dialog_ok returned TRUE) or Cancel; returning with the dialog still open counts as
     * the window's close control. */
    void (*edit_details)(void *context, twsupport_details_dialog *dialog);
    /* The copy's two questions; TRUE lets the copy go on. */
    twsupport_bool (*confirm_replace)(void *context, const char *destination);
    twsupport_bool (*confirm_create_folder)(void *context, const char *folder);
    /* The copy's progress window; update_progress returns FALSE when the user stops it. */
    void (*begin_progress)(void *context, const char *title);
    twsupport_bool (*update_progress)(void *context, double done, double total);
    void (*end_progress)(void *context);
    /* The busy pointer, and letting the host's pending events run. */
    void (*set_busy)(void *context, twsupport_bool busy);
    void (*do_events)(void *context);
} twsupport_user_interface;

/*
 * One-shot timers on the host's thread. start_timer arranges for fire(timer) to be called
 * once, on the host's thread, no sooner than delay_ms from now, and returns an id other
 * than 0 (0 when no timer could be started). The timer is gone once fired or cancelled:
 * fire it at most once, and never after cancel_timer(id). Timers still pending when the
 * generator is destroyed are cancelled.
 */
typedef struct twsupport_timer twsupport_timer;
TWSUPPORT_C_API void twsupport_timer_fire(twsupport_timer *timer);

typedef struct twsupport_event_loop {
    void *context;
    unsigned long (*start_timer)(void *context, int delay_ms, twsupport_timer *timer);
    void (*cancel_timer)(void *context, unsigned long id);
} twsupport_event_loop;

/* The values saved with a host's form (CfgFileURL, CfgFileSection, EmailTitle). */
typedef struct twsupport_property_bag {
    void *context;
    /* Puts the stored value into `answer` and returns TRUE, or FALSE when none is stored. */
    twsupport_bool (*read_property)(void *context, const char *name, twsupport_answer *answer);
    void (*write_property)(void *context, const char *name, const char *value);
} twsupport_property_bag;

/* ---- The component: SupportFileGenerator -------------------------------------------- */

/*
 * A new component. `ui` and `loop` may be NULL: then the console user interface and the
 * built-in loop of the calling thread. The structures are copied; their contexts must stay
 * valid as long as the generator. NULL when it cannot be made.
 */
TWSUPPORT_C_API twsupport_generator *twsupport_generator_create(const twsupport_user_interface *ui,
                                                                const twsupport_event_loop *loop);
/* Runs Cleanup (the last support file and the registry exports are deleted), then frees. */
TWSUPPORT_C_API void twsupport_generator_destroy(twsupport_generator *generator);

/* A component newly placed on a form, or loaded with the values saved with it. */
TWSUPPORT_C_API int twsupport_generator_init_new(twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_load(twsupport_generator *generator,
                                             const twsupport_property_bag *bag);
TWSUPPORT_C_API int twsupport_generator_save(const twsupport_generator *generator,
                                             const twsupport_property_bag *bag);

/* The events (copied; NULL for none). */
TWSUPPORT_C_API int twsupport_generator_set_events(twsupport_generator *generator,
                                                   const twsupport_events *events);

/*
 * Runs the built-in loop until the generator's background work is done. Returns
 * TWSUPPORT_ERR_INVALID_ARGUMENT when the generator was given a loop of the host's.
 */
TWSUPPORT_C_API int twsupport_generator_run_until_done(twsupport_generator *generator);

/* Properties. */
TWSUPPORT_C_API char *twsupport_generator_get_filename(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_filename(twsupport_generator *generator,
                                                     const char *value);
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_raise_errors(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_raise_errors(twsupport_generator *generator,
                                                         twsupport_bool value);
TWSUPPORT_C_API char *twsupport_generator_get_config_file_section(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_config_file_section(twsupport_generator *generator,
                                                                const char *value);
TWSUPPORT_C_API char *twsupport_generator_get_config_file_section_separator(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_config_file_section_separator(
    twsupport_generator *generator, const char *value);
TWSUPPORT_C_API char *twsupport_generator_get_config_file_url(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_config_file_url(twsupport_generator *generator,
                                                            const char *value);
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_include_debug_files(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_include_debug_files(twsupport_generator *generator,
                                                                twsupport_bool value);
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_include_app_data(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_include_app_data(twsupport_generator *generator,
                                                             twsupport_bool value);
TWSUPPORT_C_API int twsupport_generator_get_warning_size(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_get_maximum_size(const twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_created_file(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_get_file_count(const twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_sent_file(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_get_support_file_size(
    const twsupport_generator *generator);
/* The component's own details record, shared: changes made through it are seen by
 * generation. A new handle each call; destroy it with twsupport_user_info_destroy. */
TWSUPPORT_C_API twsupport_user_info *twsupport_generator_get_support_user_info(
    twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_upload_location(const twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_email_support_id(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_email_support_id(twsupport_generator *generator,
                                                             const char *value);
TWSUPPORT_C_API char *twsupport_generator_get_email_subject(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_email_subject(twsupport_generator *generator,
                                                          const char *value);
TWSUPPORT_C_API char *twsupport_generator_get_email_body(const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_email_body(twsupport_generator *generator,
                                                       const char *value);

/* Methods. Each returns an error number (0: none) and writes its result to the last
 * argument when that is not NULL. */
TWSUPPORT_C_API int twsupport_generator_cancel_operation(twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_clear_files(twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_add_file(twsupport_generator *generator,
                                                 const char *file_name, twsupport_bool *result);
TWSUPPORT_C_API int twsupport_generator_add_registry_key(twsupport_generator *generator,
                                                         int hkey, const char *reg_key,
                                                         twsupport_bool *result);
TWSUPPORT_C_API int twsupport_generator_clear_registry_keys(twsupport_generator *generator);
/* `result` is a SupportFileTransmitStatus. */
TWSUPPORT_C_API int twsupport_generator_can_upload(twsupport_generator *generator,
                                                   const char *filename, int *result);
/* Seconds; TWSUPPORT_ERR_DIVISION_BY_ZERO for a speed of 0. */
TWSUPPORT_C_API int twsupport_generator_estimate_transfer_time(
    const twsupport_generator *generator, int for_connection, int *result);
/* `result` is a SupportFileGenerateStatus. Without `synchronous` the work runs later on the
 * loop (see above). */
TWSUPPORT_C_API int twsupport_generator_generate_support_file(twsupport_generator *generator,
                                                              twsupport_bool synchronous,
                                                              int *result);
/* "" (or NULL) for either argument: the last support file, and the save dialog. */
TWSUPPORT_C_API int twsupport_generator_save_support_file(twsupport_generator *generator,
                                                          const char *support_file,
                                                          const char *dest_file_name);
/* `result` is a SupportFileTransmitStatus. `license_name` is accepted and not used. */
TWSUPPORT_C_API int twsupport_generator_transmit_support_file(
    twsupport_generator *generator, const char *filename, const char *customer_id,
    const char *license_name, const char *product_specific_data, twsupport_bool synchronous,
    int *result);
TWSUPPORT_C_API int twsupport_generator_cleanup(twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_verify_support_file(twsupport_generator *generator,
                                                            const char *filename,
                                                            twsupport_bool *result);

/* The customer ID of the last transmission, which CanUpload tests; a host may set it to
 * check an ID before its first transmission. */
TWSUPPORT_C_API char *twsupport_generator_get_last_customer_id(
    const twsupport_generator *generator);
TWSUPPORT_C_API int twsupport_generator_set_last_customer_id(twsupport_generator *generator,
                                                             const char *value);

/* The SHA-256 of the created file in lower-case hexadecimal ("" while there is none). */
TWSUPPORT_C_API char *twsupport_generator_get_support_file_sha256(
    const twsupport_generator *generator);

/* What the last transmission did that its status does not say (LastTransmission): the
 * upload went without TLS (upload_tls=try and the server refused AUTH TLS); why the
 * notification address could not be called ("" when it was, or is not set); the staff
 * were told by the notification e-mail, and that e-mail went with TLS; why that e-mail
 * could not be sent, when the cause is known ("" otherwise). */
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_upload_without_tls(
    const twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_notify_address_error(
    const twsupport_generator *generator);
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_told_by_mail(
    const twsupport_generator *generator);
TWSUPPORT_C_API twsupport_bool twsupport_generator_get_mail_with_tls(
    const twsupport_generator *generator);
TWSUPPORT_C_API char *twsupport_generator_get_mail_error(const twsupport_generator *generator);

/* ---- What a support file will carry, before it is built --------------------------- */

/* Where an entry comes from. */
#define TWSUPPORT_GROUP_INFORMATION_TEXT 0
#define TWSUPPORT_GROUP_ADDED_BY_HOST 1
#define TWSUPPORT_GROUP_REGISTRY_EXPORT 2
#define TWSUPPORT_GROUP_DEBUG_FILES 3
#define TWSUPPORT_GROUP_APPLICATION_DATA 4

/* One entry of a plan. The strings belong to the plan and live as long as it. */
typedef struct twsupport_plan_entry {
    const char *member;      /* its name in the archive */
    const char *source;      /* the file it is read from; "" for a text the build writes */
    double size;             /* bytes now */
    int group;               /* TWSUPPORT_GROUP_* */
    twsupport_bool stored;   /* packed as it is; else deflated */
    twsupport_bool excluded; /* left out by twsupport_generator_exclude_entry */
    twsupport_bool scrubbed; /* a text entry that the redact setting scrubs */
} twsupport_plan_entry;

typedef struct twsupport_plan twsupport_plan;

/* The entries that generating would pack now, in order, without building anything; free
 * the plan with twsupport_plan_destroy. */
TWSUPPORT_C_API int twsupport_generator_plan_support_file(twsupport_generator *generator,
                                                          twsupport_plan **result);
TWSUPPORT_C_API void twsupport_plan_destroy(twsupport_plan *plan);
TWSUPPORT_C_API int twsupport_plan_count(const twsupport_plan *plan);
/* TWSUPPORT_ERR_INVALID_ARGUMENT for an index out of range. */
TWSUPPORT_C_API int twsupport_plan_entry_at(const twsupport_plan *plan, int index,
                                            twsupport_plan_entry *entry);
/* Leaves the entry read from `source` out of the builds that follow; `result` is FALSE for
 * the information text (its source is "") and for NULL. */
TWSUPPORT_C_API int twsupport_generator_exclude_entry(twsupport_generator *generator,
                                                      const char *source,
                                                      twsupport_bool *result);
TWSUPPORT_C_API int twsupport_generator_include_entry(twsupport_generator *generator,
                                                      const char *source);
TWSUPPORT_C_API int twsupport_generator_clear_exclusions(twsupport_generator *generator);

/* ---- The contact details: CSupportUserInfo ------------------------------------------ */

/* A record of its own, empty (load it with twsupport_user_info_load_user_details); its edit
 * dialog uses the console. The component's record comes from
 * twsupport_generator_get_support_user_info. */
TWSUPPORT_C_API twsupport_user_info *twsupport_user_info_create(void);
TWSUPPORT_C_API void twsupport_user_info_destroy(twsupport_user_info *info);

TWSUPPORT_C_API char *twsupport_user_info_get_contact_name(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_contact_name(twsupport_user_info *info,
                                                         const char *value);
TWSUPPORT_C_API char *twsupport_user_info_get_company(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_company(twsupport_user_info *info, const char *value);
TWSUPPORT_C_API char *twsupport_user_info_get_address(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_address(twsupport_user_info *info, const char *value);
TWSUPPORT_C_API char *twsupport_user_info_get_email(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_email(twsupport_user_info *info, const char *value);
TWSUPPORT_C_API char *twsupport_user_info_get_telephone(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_telephone(twsupport_user_info *info,
                                                      const char *value);

TWSUPPORT_C_API int twsupport_user_info_info_sufficient(const twsupport_user_info *info,
                                                        twsupport_bool need_email,
                                                        twsupport_bool *result);
/* The personal details dialog, modal; `result` is FALSE when the user pressed Cancel. */
TWSUPPORT_C_API int twsupport_user_info_show_edit_dialog(twsupport_user_info *info,
                                                         twsupport_bool need_email,
                                                         int form_back_colour,
                                                         twsupport_bool *result);
TWSUPPORT_C_API char *twsupport_user_info_full_information(const twsupport_user_info *info);
TWSUPPORT_C_API char *twsupport_user_info_full_simple_information(const twsupport_user_info *info);
TWSUPPORT_C_API int twsupport_user_info_set_from_full_information(twsupport_user_info *info,
                                                                  const char *full_info);
/* Under HKEY_LOCAL_MACHINE; NULL or "" for the default key "SOFTWARE\Tarnwell\Support".
 * TWSUPPORT_ERR_DETAILS_NOT_STORED, with the store's reason, when the old details stay. */
TWSUPPORT_C_API int twsupport_user_info_save_user_details(const twsupport_user_info *info,
                                                          const char *reg_key);
TWSUPPORT_C_API int twsupport_user_info_load_user_details(twsupport_user_info *info,
                                                          const char *reg_key);

/* ---- The support configuration: cSupportConfiguration ------------------------------- */

/* A configuration object; creating it loads the local cache. */
TWSUPPORT_C_API twsupport_configuration *twsupport_configuration_create(void);
TWSUPPORT_C_API void twsupport_configuration_destroy(twsupport_configuration *config);

TWSUPPORT_C_API char *twsupport_configuration_get_config_file_url(
    const twsupport_configuration *config);
TWSUPPORT_C_API int twsupport_configuration_set_config_file_url(twsupport_configuration *config,
                                                                const char *value);
TWSUPPORT_C_API int twsupport_configuration_read_support_cfg_info(twsupport_configuration *config);
/* `result` is an enGetSupportConfigResult. */
TWSUPPORT_C_API int twsupport_configuration_download_support_cfg_info(
    twsupport_configuration *config, twsupport_bool force_download, int *result);
TWSUPPORT_C_API char *twsupport_configuration_get_setting(const twsupport_configuration *config,
                                                          const char *setting_name,
                                                          const char *default_value);
TWSUPPORT_C_API char *twsupport_configuration_email_server(const twsupport_configuration *config);
TWSUPPORT_C_API int twsupport_configuration_is_twquid_blocked(
    const twsupport_configuration *config, const char *twquid, twsupport_bool *result);
TWSUPPORT_C_API int twsupport_configuration_is_email_address_blocked(
    const twsupport_configuration *config, const char *email_address, twsupport_bool *result);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_upload_server(
    const twsupport_configuration *config);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_upload_path(
    const twsupport_configuration *config, const char *product_name);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_download_path(
    const twsupport_configuration *config, const char *product_name);
TWSUPPORT_C_API int twsupport_configuration_sup_file_warning_size(
    const twsupport_configuration *config);
TWSUPPORT_C_API int twsupport_configuration_sup_file_max_size(
    const twsupport_configuration *config);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_notify_url(
    const twsupport_configuration *config);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_notify_email_address(
    const twsupport_configuration *config);
TWSUPPORT_C_API char *twsupport_configuration_sup_file_notify_email_name(
    const twsupport_configuration *config);
/* The text in force, and a text of the host's own to put in force. */
TWSUPPORT_C_API char *twsupport_configuration_get_configuration_text(
    const twsupport_configuration *config);
TWSUPPORT_C_API int twsupport_configuration_set_configuration_text(
    twsupport_configuration *config, const char *text);

#ifdef __cplusplus
}
#endif

#endif /* TWSUPPORT_TWSUPPORT_C_H */
