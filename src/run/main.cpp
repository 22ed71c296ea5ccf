/*
 * Readies streams and console before the run, then ends with its status.
 */
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    process_start();
    note_own_outputs();
    console_open();
    end_process(run_tirk(argc, argv));
}
