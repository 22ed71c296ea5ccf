/*
 * Prepares the process and console, then ends with the run's status.
 */
#include "platform/console.h"
#include "platform/output.h"
#include "platform/process.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    process_start();
    console_open();
    end_process(run_tirk(argc, argv));
}
