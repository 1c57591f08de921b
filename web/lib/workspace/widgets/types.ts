export interface CheckboxOption {
  id: number;
  label: string;
  checked: boolean;
}
