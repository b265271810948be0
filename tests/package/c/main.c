/* The C example of README.md, as it stands there. */
#include <stdio.h>
#include <twsupport/twsupport_c.h>

static void finished(void *context, const char *file) { (void)context; printf("%s\n", file); }

int main(void) {
    twsupport_events events = {0};
    twsupport_generator *g = twsupport_generator_create(NULL, NULL); /* console, built-in loop */
    events.creation_finished = finished;
    twsupport_generator_set_events(g, &events);
    twsupport_generator_set_raise_errors(g, TWSUPPORT_TRUE);  /* errors as numbers */
    if (twsupport_generator_add_file(g, "/var/log/myapp/app.log", NULL) != 0)
        fprintf(stderr, "%s\n", twsupport_last_error(g));
    twsupport_generator_generate_support_file(g, TWSUPPORT_FALSE, NULL);  /* background */
    twsupport_generator_run_until_done(g);                             /* runs it */
    twsupport_generator_save_support_file(g, NULL, "support.zip");    /* keep a copy */
    twsupport_generator_destroy(g);  /* Cleanup: the generated file goes */
    return 0;
}
