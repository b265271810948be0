/* The C example of README.md, as it stands there. */
#include <stdio.h>
#include <twsupport/twsupport_c.h>

/* The library hands back events.context as the first argument; this callback has no use for it. */
static void finished(void *context, const char *file) { (void)context; printf("%s\n", file); }
/* The context is &kept from main, so this callback alone turns the exit code into success. */
static void saved(void *context, const char *file) {
    *(int *)context = 1;
    printf("saved %s\n", file);
}
static void not_saved(void *context, const char *file, const char *why) {
    (void)context;
    fprintf(stderr, "%s was not saved: %s\n", file, why);
}

int main(void) {
    int kept = 0, error;
    /* Zeroing leaves the members that main does not set null. */
    twsupport_events events = {0};
    twsupport_generator *g = twsupport_generator_create(NULL, NULL); /* console, built-in loop */
    if (g == NULL) return 1;
    events.context = &kept;
    events.creation_finished = finished;
    events.save_finished = saved;
    events.save_error = not_saved;
    /* The callbacks are registered before the generation starts, so its events can reach them. */
    twsupport_generator_set_events(g, &events);
    twsupport_generator_set_raise_errors(g, TWSUPPORT_TRUE);  /* errors as numbers */
    if (twsupport_generator_add_file(g, "/var/log/myapp/app.log", NULL) != 0)
        fprintf(stderr, "%s\n", twsupport_last_error(g));
    twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, NULL);  /* background */
    twsupport_generator_run_until_done(g);                             /* runs it */
    error = twsupport_generator_save_support_file(g, NULL, "support.zip");  /* keep a copy */
    /* The error text is fetched through g, so this must come before the destroy call. */
    if (error != 0) fprintf(stderr, "%s\n", twsupport_last_error(g));
    twsupport_generator_destroy(g);  /* Cleanup: the generated file goes */
    /* A failed add_file is printed but does not change the exit code. */
    return kept ? 0 : 1;
}
