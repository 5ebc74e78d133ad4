    // Corvane: the child always execs a program. Running GTK in a forked copy of the
    // process is undefined in a plug-in, where that copy is a multi-threaded host that may
    // run another toolkit; a plug-in ships corvane-webview-helper beside its binary
    // instead. Everything the child needs is built before fork(): between fork() and
    // exec() only async-signal-safe calls are allowed.
    void launchChild()
    {
        int inPipe[2], outPipe[2];

        // Until a child runs, the channels name no descriptor (not stdin and stdout).
        inChannel = outChannel = -1;

        // Close-on-exec, so that no other program the host starts (another view's child
        // included) holds a copy of this child's pipes: its reading end sees the end of
        // the pipe as soon as this process ends, however it ends.
        if (pipe2 (inPipe, O_CLOEXEC) != 0)
            return;

        if (pipe2 (outPipe, O_CLOEXEC) != 0)
        {
            close (inPipe[0]);
            close (inPipe[1]);
            return;
        }

        const auto self = File::getSpecialLocation (File::currentExecutableFile);
        const auto program = JUCEApplicationBase::isStandaloneApp() ? self
                                                                    : self.getSiblingFile ("corvane-webview-helper");
        StringArray arguments;

        arguments.add (program.getFullPathName());
        arguments.add ("--juce-gtkwebkitfork-child");
        arguments.add (String (outPipe[0]));
        arguments.add (String (inPipe [1]));

        if (userAgent.isNotEmpty())
            arguments.add (userAgent);

        std::vector<const char*> argv;
        argv.reserve (static_cast<std::size_t> (arguments.size() + 1));

        for (const auto& arg : arguments)
            argv.push_back (arg.toRawUTF8());

        argv.push_back (nullptr);

        const auto pid = fork();

        if (pid == 0)
        {
            close (inPipe[0]);
            close (outPipe[1]);
            fcntl (outPipe[0], F_SETFD, 0);
            fcntl (inPipe[1], F_SETFD, 0);
            // Whatever the web view writes is its user's alone.
            umask (077);
            execv (argv[0], const_cast<char* const*> (argv.data()));
            _exit (127);
        }

        close (inPipe[1]);
        close (outPipe[0]);

        if (pid < 0)
        {
            // No child: reading the window handle fails at once and the view stays empty.
            close (inPipe[0]);
            close (outPipe[1]);
            return;
        }

        inChannel  = inPipe[0];
        outChannel = outPipe[1];

        childProcess = pid;
    }
