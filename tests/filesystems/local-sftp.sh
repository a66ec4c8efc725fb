#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Stands in for `ssh HOST -s sftp` under sshfs (its ssh_command): the SFTP server of this
# machine on the pipe sshfs gives it, so a network share is tested with no SSH daemon and no
# port open. The arguments meant for ssh are not needed.
exec /usr/lib/openssh/sftp-server
