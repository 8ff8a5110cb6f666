/** The assistant panel over the workspace. */
export function AssistantPanel() {
  return null;
}
