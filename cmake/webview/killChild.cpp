    // Corvane: waits up to 1.5 s for the child to quit, then terminates it. Every ending
    // counts (a crashed child is reaped as well), so closing a view never hangs.
    void killChild()
    {
        if (childProcess != 0)
        {
            xembed = nullptr;

            const auto reaped = [this]
            {
                int status = 0;
                const auto result = waitpid (childProcess, &status, WNOHANG);
                return result == childProcess || (result < 0 && errno != EINTR);
            };

            bool ended = reaped();

            for (int i = 0; i < 15 && ! ended; ++i)
            {
                Thread::sleep (100);
                ended = reaped();
            }

            if (! ended)
            {
                kill (childProcess, SIGKILL);

                int status = 0;
                while (waitpid (childProcess, &status, 0) < 0 && errno == EINTR) {}
            }

            childProcess = 0;
        }
    }
