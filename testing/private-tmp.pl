#!/usr/bin/perl
# Runs a command with TMPDIR set to a folder of its own, made under the
# folder named first and removed however the command ends, so nothing the
# command or what it starts puts in its temporary folder outlives the run.
# The signals whose default is to end a process and that a caller sends to
# end or wake a run (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM) are
# passed on to the command rather than ending this script; its exit status
# is passed back, and a signal that ended it is raised again here, so the
# caller sees what it would have seen without this script.
# Perl (Debian's perl-base, always installed) rather than a shell: a shell's
# wait gives 128 + N both for an exit with that status and for death by
# signal N, and only the wait status itself tells them apart.
#   usage: private-tmp.pl <parent folder> <command> [argument...]
use strict;
use warnings;
use File::Temp qw(tempdir);
use POSIX qw(:signal_h :sys_wait_h);

if (@ARGV < 2) {
  print STDERR "usage: private-tmp.pl <parent folder> <command> [argument...]\n";
  exit 2;
}
my ($parent, @command) = @ARGV;
# Writable by its owner only, whatever the umask: a test may start a program
# from a folder in it, and a program that loads code from beside itself
# refuses a folder others may write anywhere on its path.
system('mkdir', '-p', '-m', '0755', $parent) == 0 or exit 1;
my $folder = eval { tempdir('zuvavir-XXXXXX', DIR => $parent) };
if (!defined $folder) {
  print STDERR "private-tmp.pl: $@";
  exit 1;
}
$ENV{TMPDIR} = $folder;

# Held back until the command's pid is known, so one that comes first is
# passed on as well.
my @passed_on = qw(TERM INT HUP QUIT USR1 ALRM);
my $passed_on = POSIX::SigSet->new(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM);
sigprocmask(SIG_BLOCK, $passed_on);
my $child;
$SIG{$_} = sub { kill $_[0], $child if $child } for @passed_on;
# A folder the command made unreadable would stop the removal.
sub remove_folder {
  system('sh', '-c', 'chmod -R u+rwx "$1" 2>/dev/null; rm -rf "$1"', 'sh', $folder) == 0
    or print STDERR "private-tmp.pl: could not remove $folder\n";
}

$child = fork;
if (!defined $child) {
  print STDERR "private-tmp.pl: cannot start $command[0]: $!\n";
  remove_folder();
  exit 1;
}
if ($child == 0) {
  # The usual meaning of every signal, whatever this script's caller ignored.
  $SIG{$_} = 'DEFAULT' for @passed_on;
  sigprocmask(SIG_UNBLOCK, $passed_on);
  # Its own words, below, for a command that cannot run.
  no warnings 'exec';
  exec { $command[0] } @command;
  print STDERR "private-tmp.pl: cannot run $command[0]: $!\n";
  POSIX::_exit($!{ENOENT} ? 127 : 126);
}
sigprocmask(SIG_UNBLOCK, $passed_on);
# Waits on through the signals passed on.
waitpid($child, 0);
my $status = $?;
$child = undef;
remove_folder();

if (WIFSIGNALED($status)) {
  my $signal = WTERMSIG($status);
  sigaction($signal, POSIX::SigAction->new('DEFAULT'));
  # The command has dumped its core already, if it was to: this process ends
  # by the same signal without a core of its own.
  exec('/bin/sh', '-c', 'ulimit -c 0; kill -"$1" $$; exit "$2"', 'sh', $signal, 128 + $signal);
}
exit WEXITSTATUS($status);
