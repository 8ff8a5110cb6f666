export interface SettingsDialogProps {
  open: boolean;
  onClose(): void;
}

/** The settings dialog with remote access and pairing. */
export function SettingsDialog(_props: SettingsDialogProps) {
  return null;
}
